// Recording doubles of the main window's messages and of the page that runs the connection test.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/uConnectionTestLogic.h"

namespace ka::test {

struct Msg {
    unsigned msg;
    std::intptr_t w, l;
    bool sent;
    bool operator==(const Msg&) const = default;
};

class RecordingHost : public IPrefsHost {
public:
    void PostMainMessage(unsigned msg, std::intptr_t w, std::intptr_t l) override { msgs.push_back({msg, w, l, false}); }
    void SendMainMessage(unsigned msg, std::intptr_t w, std::intptr_t l) override { msgs.push_back({msg, w, l, true}); }
    std::vector<Msg> msgs;
};

class RecordingView : public IConnectionTestView {
public:
    TNetFields NetFields() override { return fields; }
    void EnableControls(bool on) override {
        enabled = on;
        enableCalls.push_back(on);
    }
    void SetProgressMax(int max) override { progressMax = max; }
    void SetTraceRouteEnabled(bool on) override { traceRouteEnabled = on; }
    bool Editing() override { return editing; }
    void PressSave() override { ++saves; }

    TNetFields fields;
    bool enabled = true;
    std::vector<bool> enableCalls;
    int progressMax = 0;
    bool traceRouteEnabled = true;
    bool editing = false;
    int saves = 0;
};

}  // namespace ka::test
