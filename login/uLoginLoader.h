// The loader factory of the program: the controller's loader is a TKestruneHTTP on the program's
// event loop, its alternative engine switched through UseIE.
#pragma once

#include "login/uKestruneStart.h"

namespace ka {

TLoaderFactory KestruneHttpLoaderFactory(EventLoop& loop);

}  // namespace ka
