#include "login/uLoginLoader.h"

#include "net/uKestruneHTTP.h"

namespace ka {

TLoaderFactory KestruneHttpLoaderFactory(EventLoop& loop) {
    TLoaderFactory f;
    f.Create = [&loop]() -> std::unique_ptr<TKestruneCustomHTTP> { return std::make_unique<TKestruneHTTP>(loop); };
    f.UseIE = [](TKestruneCustomHTTP& loader, bool on) {
        if (auto* http = dynamic_cast<TKestruneHTTP*>(&loader)) http->UseIE(on);
    };
    f.IsIE = [](TKestruneCustomHTTP& loader) {
        auto* http = dynamic_cast<TKestruneHTTP*>(&loader);
        return http != nullptr && http->IsIE();
    };
    return f;
}

}  // namespace ka
