#include "ui/uConnectionTestNet.h"

#include "net/uKestruneHTTP.h"

namespace ka {

void TConnTestHTTPStack::SetOnStatus(StatusFn fn) {
    stack_.OnStatus = [fn = std::move(fn)](TKestruneCustomHTTPStack*, TKestruneCustomHTTPStackItem* item,
                                           std::uint8_t status, int value) {
        if (fn) fn(status, item ? item->Url : std::string(), value);
    };
}

void UseProgramLoader(TConnectionTestDeps& deps, EventLoop& loop) {
    if (!deps.makeLoader)
        deps.makeLoader = [&loop]() -> std::unique_ptr<TKestruneCustomHTTP> { return std::make_unique<TKestruneHTTP>(loop); };
    if (!deps.setUseIE)
        deps.setUseIE = [](TKestruneCustomHTTP& l, bool on) {
            if (auto* h = dynamic_cast<TKestruneHTTP*>(&l)) h->UseIE(on);
        };
    if (!deps.usesIE)
        deps.usesIE = [](TKestruneCustomHTTP& l) {
            auto* h = dynamic_cast<TKestruneHTTP*>(&l);
            return h && h->IsIE();
        };
    if (!deps.makeQueue) deps.makeQueue = [] { return std::make_unique<TConnTestHTTPStack>(); };
}

}  // namespace ka
