// Mailing the trace log to the support mailbox: the header block is put back into the log once
// (so the mailed file always carries the version facts), the log is written to its file and
// handed to the mail program as an attachment. A cancelled mail, or a machine without a mail
// program, stays silent.
#pragma once

#include <functional>
#include <string>

#include "app/uTraceList.h"
#include "ui/EmgPanel.h"
#include "ui/IMessageDialogs.h"

namespace ka {

// Banner line put before the header block when it is appended again.
inline constexpr const char* kTraceLastKnownVersion = "*****        LAST KNOWN VERSION        *****";

// Appends to the list a line of 44 "*", the "LAST KNOWN VERSION" banner and the header lines,
// unless the list's text already holds the header block (or there is none). True when appended.
bool AppendHeaderBlockOnce(TTraceList& list);

struct TTraceMailSettings {
    std::string SupportMailbox;  // address of the support mailbox
    std::string CustomerNumber;  // stored "CUSTOMER_NUMBER", empty when absent
    std::string Bid;             // stored "BID", empty when absent
    // The setup wizard's variant: subject "[KAO-TRACE]" alone, failure traced as a warning.
    bool WizardVariant = false;
};

enum class TTraceMailResult { Sent, Cancelled, Failed };

// Everything the sending needs from its surroundings.
struct TTraceMailContext {
    TTraceList* List = nullptr;                                  // the trace log
    std::function<std::string(const std::string& key)> GetText;  // language text of a key
    TNotifyTrace OnTrace;                                        // writes a trace line
    IMessageDialogs* Dialogs = nullptr;  // where the failure box goes (none: the installed dialogs)
};

// The subject of the trace mail.
std::string TraceMailSubject(const TTraceMailSettings& settings);

// Sends the trace log with emg (whose runner and cursor hooks the caller may have set). On a
// failure other than a cancel, traces "CANNOT SEND TRACE MAIL" and shows the language text
// "ERR_SEND_MAIL" in an information box.
TTraceMailResult SendTraceMail(TEmg& emg, const TTraceMailSettings& settings, const TTraceMailContext& context);

}  // namespace ka
