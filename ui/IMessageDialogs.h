// The message dialog helper behind a small interface: a modal dialog with a Unicode text, a kind
// and a button set that returns the button pressed. The program installs the Qt implementation
// (ui/uMessageDialogs.h); logic code and tests use this header only and may install a
// recording double. No toolkit header here.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace ka {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };
enum class TMsgDlgButtons { mbOK, mbOKCancel, mbYesNo };
// The values of the button results as the program always had them.
enum class TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

class IMessageDialogs {
public:
    virtual ~IMessageDialogs() = default;
    // Shows text (UTF-8) modally and returns the button pressed (mrNone when nothing could be
    // shown; closing the dialog counts as the cancelling button of the set).
    virtual TModalResult MessageDlg(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons) = 0;
};

// The dialogs the program uses; none until the user interface installs one. Not owned.
void SetMessageDialogs(IMessageDialogs* dialogs);
IMessageDialogs* GetMessageDialogs();

// Shows a dialog through the installed implementation; mrNone when none is installed.
TModalResult MessageDlg(const std::string& text, TMsgDlgType kind = TMsgDlgType::mtInformation,
                        TMsgDlgButtons buttons = TMsgDlgButtons::mbOK);

// A double for tests: records every dialog and answers from a queue (default: the first button
// of the set, OK or Yes).
class TRecordingMessageDialogs : public IMessageDialogs {
public:
    struct Shown {
        std::string text;
        TMsgDlgType kind;
        TMsgDlgButtons buttons;
    };

    TModalResult MessageDlg(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons) override {
        shown.push_back({text, kind, buttons});
        if (!answers.empty()) {
            TModalResult r = answers.front();
            answers.pop_front();
            return r;
        }
        return buttons == TMsgDlgButtons::mbYesNo ? TModalResult::mrYes : TModalResult::mrOk;
    }

    std::vector<Shown> shown;
    std::deque<TModalResult> answers;
};

// Installs a dialogs object for the lifetime of this guard and puts the previous one back.
class TMessageDialogsScope {
public:
    explicit TMessageDialogsScope(IMessageDialogs* dialogs) : previous_(GetMessageDialogs()) { SetMessageDialogs(dialogs); }
    ~TMessageDialogsScope() { SetMessageDialogs(previous_); }
    TMessageDialogsScope(const TMessageDialogsScope&) = delete;
    TMessageDialogsScope& operator=(const TMessageDialogsScope&) = delete;

private:
    IMessageDialogs* previous_;
};

}  // namespace ka
