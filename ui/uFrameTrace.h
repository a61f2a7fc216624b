// TFrameTrace: the trace view on the main window's "Trace" page. Every trace message the main
// window receives is written to the log through Trace and the returned line is shown here; the
// send button mails the log to the support mailbox.
//
// Placed in a QSplitter, the splitter's handle follows the frame's visibility (SetShown).
#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "app/uTraceList.h"
#include "platform/Mail.h"
#include "ui/uTraceMail.h"

class QPlainTextEdit;
class QToolButton;

namespace ka {

class IMessageDialogs;

class TFrameTrace : public QWidget {
    Q_OBJECT
public:
    using TextLookup = std::function<std::string(const std::string& key)>;
    // Writes a message to the log and returns the formatted line (ka::Trace by default).
    using TraceFunction = std::function<std::string(const std::string&, const std::string&, bool)>;

    explicit TFrameTrace(QWidget* parent = nullptr);

    // Visible exactly when on.
    void SetShown(bool on);

    // Writes the message through Trace and appends the returned line (cut to 20000 characters),
    // keeping at most 500 lines before it. Never throws.
    void AddLine(const std::string& text, const std::string& type = kTracePlain, bool block = true);

    // Shows the newest lines of the log (at start-up, after the log file was loaded).
    void LoadLines(const TTraceList& list);

    // Whether AddLine has added lines.
    bool LinesAdded() const { return linesAdded_; }

    // Mails the trace log (the send button does this).
    TTraceMailResult SendTraceMail();

    // --- what the owner supplies ---
    // Language texts ("ERR_SEND_MAIL").
    TextLookup GetText;
    // Mailbox, customer number and BID, read at the moment of sending.
    std::function<TTraceMailSettings()> MailSettings;
    // The log and the way lines are written to it; default: the process's TraceList and Trace.
    TTraceList* List = nullptr;
    TraceFunction TraceFn;
    // The dialogs of the failure message; none: the installed dialogs.
    IMessageDialogs* Dialogs = nullptr;
    // Runs the mail tool; empty: xdg-email, waited for while the window keeps painting.
    platform::mail::ToolRunner MailRunner;

    QPlainTextEdit* memoTrace() const { return memoTrace_; }
    QToolButton* btnSendMail() const { return btnSendMail_; }
    // The lines shown.
    QStringList Lines() const;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QPlainTextEdit* memoTrace_;
    QToolButton* btnSendMail_;
    bool linesAdded_ = false;
};

}  // namespace ka
