#include "ui/EmgPanel.h"

#include <sys/stat.h>

#include <map>

#include "platform/Format.h"

namespace ka {

std::string MapiErrorText(int code) {
    static const std::map<int, const char*> texts = {
        {1, "The User Aborted the Message or EMail - Client not installed."},
        {2, "MAPI Failure"},
        {3, "MAPI Login Failure"},
        {4, "Disk Full"},
        {5, "Insufficient Memory"},
        {8, "MAPI Too Many Sessions"},
        {9, "MAPI Too Many Files"},
        {10, "MAPI Too Many Recipients"},
        {11, "MAPI Attachment Not Found"},
        {12, "MAPI Unable To Open Attachment"},
        {13, "MAPI Attachment Write Failure"},
        {14, "MAPI Unknown Recipient"},
        {15, "MAPI Bad Recipient Type"},
        {16, "MAPI No Messages"},
        {17, "MAPI Invalid Message"},
        {18, "MAPI Text Too Large"},
        {19, "MAPI Invalid Session"},
        {20, "MAPI Type Not Supported"},
        {21, "MAPI Ambiguous Recipient"},
        {22, "MAPI Message In Use"},
        {23, "MAPI Network Failure"},
        {24, "MAPI Invalid EditFields"},
        {25, "MAPI Invalid Recips"},
        {26, "MAPI Not Supported"},
    };
    auto it = texts.find(code);
    if (it != texts.end()) return it->second;
    return ka::format("Unknown Error (ErrorCode = %d)", code);
}

namespace {

bool isBlank(const std::string& s) {
    for (unsigned char c : s)
        if (c > 0x20) return false;
    return true;
}

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
    return s.substr(b, e - b);
}

bool isExistingFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

class BusyCursor {
public:
    explicit BusyCursor(const std::function<void(bool)>& hook) : hook_(hook) {
        if (hook_) hook_(true);
    }
    ~BusyCursor() {
        if (hook_) hook_(false);
    }

private:
    const std::function<void(bool)>& hook_;
};

}  // namespace

int TEmgMailMessage::AttachmentCount() const {
    int n = 0;
    for (const std::string& a : Attachment)
        if (!isBlank(a)) ++n;
    return n;
}

std::string TEmgMailMessage::BodyText() const {
    std::string out;
    for (std::size_t i = 0; i < Body.size(); ++i) {
        if (i) out += '\n';
        out += Body[i];
    }
    return out;
}

TEmg::TEmg()
    : Runner(platform::mail::processRunner()),
      Opener([](const std::string& path) { return platform::mail::openWithRegisteredProgram(path); }) {}

platform::mail::MailRequest TEmg::BuildRequest() const {
    platform::mail::MailRequest r;
    if (!isBlank(message_.Subject)) r.subject = message_.Subject;
    const std::string body = message_.BodyText();
    if (!isBlank(body)) r.body = body;
    // The mail tool knows no originator; the mail program sends from the user's own account.
    for (const auto& it : message_.Recipients.All()) r.to.push_back({it.Name, it.Adress});
    for (const auto& it : message_.Cc.All()) r.cc.push_back({it.Name, it.Adress});
    for (const auto& it : message_.Bcc.All()) r.bcc.push_back({it.Name, it.Adress});
    if (message_.AttachmentCount() > 0) {
        for (const std::string& line : message_.Attachment) {
            if (isBlank(line)) continue;
            r.attachments.push_back(trim(line));
        }
    }
    return r;
}

void TEmg::SendMail() {
    platform::mail::MailRequest request = BuildRequest();
    for (const std::string& line : message_.Attachment) {
        if (isBlank(line)) continue;
        if (!isExistingFile(trim(line)))
            throw EEmgError(ka::format("Attachment \"%s\" not found", line), platform::mail::kAttachmentNotFound);
    }
    int result;
    {
        BusyCursor busy(OnBusyCursor);
        result = platform::mail::sendMail(request, Runner);
    }
    if (result != platform::mail::kSuccess) throw EEmgError(MapiErrorText(result), result);
}

bool TEmg::OpenFile() {
    if (FileName.empty() || !isExistingFile(FileName) || !Opener) return false;
    BusyCursor busy(OnBusyCursor);
    return Opener(FileName);
}

}  // namespace ka
