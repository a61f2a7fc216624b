// The connection test on the program's own loader (TKestruneHTTP) and request queue
// (TKestruneCustomHTTPStack).
#pragma once

#include <memory>

#include "net/uKestruneCustomHttp.h"
#include "ui/uConnectionTestLogic.h"

namespace ka {

class EventLoop;

// The request queue of the loader unit behind the test's queue interface.
class TConnTestHTTPStack : public IConnTestQueue {
public:
    TConnTestHTTPStack() = default;
    void SetLoader(TKestruneCustomHTTP* loader) override { stack_.SetLoader(loader); }
    void SetOnStatus(StatusFn fn) override;
    void Add(const std::string& url, const std::string& postData) override { stack_.Add(url, postData); }
    int Count() override { return stack_.Count(); }
    void Start() override { stack_.Start(); }
    void Terminate() override { stack_.Terminate(); }
    TKestruneCustomHTTPStack& Stack() { return stack_; }

private:
    TKestruneCustomHTTPStack stack_;
};

// Fills the loader and queue factories of deps (those still empty) with TKestruneHTTP on loop,
// its engine switch, and TKestruneCustomHTTPStack.
void UseProgramLoader(TConnectionTestDeps& deps, EventLoop& loop);

}  // namespace ka
