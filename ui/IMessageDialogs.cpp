#include "ui/IMessageDialogs.h"

namespace ka {

namespace {
IMessageDialogs* g_dialogs = nullptr;
}

void SetMessageDialogs(IMessageDialogs* dialogs) { g_dialogs = dialogs; }
IMessageDialogs* GetMessageDialogs() { return g_dialogs; }

TModalResult MessageDlg(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons) {
    if (!g_dialogs) return TModalResult::mrNone;
    return g_dialogs->MessageDlg(text, kind, buttons);
}

}  // namespace ka
