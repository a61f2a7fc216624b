#include "net/KaHTTPVarU.h"

namespace ka {

THTTPResponceHeader EmptyResponceHeader() {
    THTTPResponceHeader h;
    h.General.Connection = "close";
    return h;
}

}  // namespace ka
