#include "ui/uTraceMail.h"

#include <algorithm>
#include <cctype>

#include "platform/Format.h"

namespace ka {

bool AppendHeaderBlockOnce(TTraceList& list) {
    const std::string& header = list.HeaderText;
    if (header.empty()) return false;
    // The header lines each start with CR LF; put one before the text too, so a header that has
    // become the very first entry still counts as present.
    if (("\r\n" + list.Text()).find(header) != std::string::npos) return false;
    list.Add(TraceLineStars());
    list.Add(kTraceLastKnownVersion);
    // One entry per line of the header; the log's text comes out the same as with the header's
    // original entries (some of which held several lines).
    std::size_t pos = 0;
    while (pos < header.size()) {
        if (header.compare(pos, 2, "\r\n") == 0) pos += 2;
        std::size_t next = header.find("\r\n", pos);
        if (next == std::string::npos) next = header.size();
        list.Add(header.substr(pos, next - pos));
        pos = next;
    }
    return true;
}

std::string TraceMailSubject(const TTraceMailSettings& settings) {
    if (settings.WizardVariant) return "[KAO-TRACE]";
    return ka::format("[KAO-TRACE] %s, %s", settings.CustomerNumber, settings.Bid);
}

TTraceMailResult SendTraceMail(TEmg& emg, const TTraceMailSettings& settings, const TTraceMailContext& context) {
    try {
        if (context.List) {
            AppendHeaderBlockOnce(*context.List);
            if (!context.List->FileName.empty()) context.List->SaveToFile(context.List->FileName);
        }
        TEmgMailMessage& msg = emg.Message();
        if (msg.Recipients.Count() == 0) msg.Recipients.Add();
        msg.Recipients.Items(0).Name = "Velmora Support";
        msg.Recipients.Items(0).Adress = settings.SupportMailbox;
        msg.Subject = TraceMailSubject(settings);
        msg.Body = {"Automatic generated trace file"};
        msg.Attachment = {context.List ? context.List->FileName : std::string()};
        emg.SendMail();
        return TTraceMailResult::Sent;
    } catch (const std::exception& e) {
        std::string lower = e.what();
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower.find("the user aborted") != std::string::npos) return TTraceMailResult::Cancelled;
        if (context.OnTrace)
            context.OnTrace("CANNOT SEND TRACE MAIL", settings.WizardVariant ? kTraceWarning : kTracePlain, true);
        const std::string text = context.GetText ? context.GetText("ERR_SEND_MAIL") : "ERR_SEND_MAIL";
        if (context.Dialogs)
            context.Dialogs->MessageDlg(text, TMsgDlgType::mtInformation, TMsgDlgButtons::mbOK);
        else
            MessageDlg(text, TMsgDlgType::mtInformation, TMsgDlgButtons::mbOK);
        return TTraceMailResult::Failed;
    }
}

}  // namespace ka
