// TEmg: the small mail component. It holds one message (subject, body, attachments, recipients)
// and hands it to the user's mail program, where the user sees and sends it; it also opens a file
// with the program registered for it. Toolkit-free; the waiting cursor is a hook.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Mail.h"

namespace ka {

// The text of a result code of the simple-mail interface.
std::string MapiErrorText(int code);

// A failed send: the text of the table (or the missing attachment's text) and the code.
class EEmgError : public std::runtime_error {
public:
    EEmgError(const std::string& text, int code) : std::runtime_error(text), Code(code) {}
    int Code;
};

struct TEmgMailAdressItem {
    std::string Name;
    std::string Adress;
};

class TEmgMailAdressCollection {
public:
    TEmgMailAdressItem& Add() { return items_.emplace_back(); }
    int Count() const { return static_cast<int>(items_.size()); }
    TEmgMailAdressItem& Items(int i) { return items_.at(static_cast<std::size_t>(i)); }
    const TEmgMailAdressItem& Items(int i) const { return items_.at(static_cast<std::size_t>(i)); }
    void Clear() { items_.clear(); }
    const std::vector<TEmgMailAdressItem>& All() const { return items_; }

private:
    std::vector<TEmgMailAdressItem> items_;
};

class TEmgMailMessage {
public:
    std::string Subject;
    std::vector<std::string> Body;        // lines
    std::vector<std::string> Attachment;  // file paths, one a line
    TEmgMailAdressCollection Bcc, Cc, Recipients;
    std::string FromAdress, FromName;

    // Number of attachment lines that are not blank.
    int AttachmentCount() const;
    // The body's lines joined by line breaks.
    std::string BodyText() const;
    void Assign(const TEmgMailMessage& other) { *this = other; }
};

class TEmg {
public:
    TEmg();

    TEmgMailMessage& Message() { return message_; }
    const TEmgMailMessage& Message() const { return message_; }

    // The file OpenFile opens.
    std::string FileName;

    // Runs the mail tool; defaults to platform::mail::processRunner().
    platform::mail::ToolRunner Runner;
    // Opens a file with its registered program; defaults to xdg-open.
    std::function<bool(const std::string& path)> Opener;
    // Switches the waiting cursor on (true) and off (false) around the platform calls.
    std::function<void(bool busy)> OnBusyCursor;

    // Hands the message to the mail program. Throws EEmgError on a non-zero result (code 1: the
    // user cancelled or there is no mail program) and when an attachment line names no existing
    // file ("Attachment "<line>" not found", code 11).
    void SendMail();

    // When FileName names an existing file, opens it with the program registered for its type.
    // True when the program was started.
    bool OpenFile();

    // The request SendMail hands over (for checks before sending).
    platform::mail::MailRequest BuildRequest() const;

private:
    TEmgMailMessage message_;
};

}  // namespace ka
