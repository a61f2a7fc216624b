#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "TempDir.h"
#include "platform/Mail.h"
#include "ui/EmgPanel.h"

using namespace ka;
using namespace ka::platform::mail;
using Argv = std::vector<std::string>;

namespace {

// Records the argument vectors handed to the tool and answers with a fixed exit code.
struct RecordingRunner {
    std::vector<Argv> calls;
    int exitCode = 0;
    ToolRunner runner() {
        return [this](const Argv& argv) {
            calls.push_back(argv);
            return exitCode;
        };
    }
};

}  // namespace

TEST(MailArgv, SubjectBodyAttachmentAndRecipientsInOrder) {
    MailRequest r;
    r.subject = "[KAO-TRACE] 4711, B-1";
    r.body = "Automatic generated trace file";
    r.to = {{"Velmora Support", "support@example.org"}};
    r.cc = {{"", "cc@example.org"}};
    r.bcc = {{"", "bcc@example.org"}};
    r.attachments = {"/tmp/ferlane.log", "   "};
    EXPECT_EQ(buildXdgEmailArgv(r),
              (Argv{"xdg-email", "--utf8", "--cc", "cc@example.org", "--bcc", "bcc@example.org", "--subject",
                    "[KAO-TRACE] 4711, B-1", "--body", "Automatic generated trace file", "--attach",
                    "/tmp/ferlane.log", "support@example.org"}));
}

TEST(MailArgv, BlankFieldsAreLeftOut) {
    MailRequest r;
    r.subject = "  ";
    r.body = "\r\n";
    EXPECT_EQ(buildXdgEmailArgv(r), (Argv{"xdg-email", "--utf8"}));
}

TEST(MailArgv, AddressesThatCouldBeOptionsOrBrokenAreRefused) {
    for (const char* bad : {"-x@y", "--attach=/etc/passwd@x", "a b@c", "no-at-sign", "two@@ats", "@host", "user@",
                            "line\nbreak@x"}) {
        EXPECT_FALSE(isPlainAddress(bad)) << bad;
        MailRequest r;
        r.to = {{"", bad}};
        EXPECT_THROW(buildXdgEmailArgv(r), std::invalid_argument) << bad;
        RecordingRunner rec;
        EXPECT_EQ(sendMail(r, rec.runner()), kInvalidRecips) << bad;
        EXPECT_TRUE(rec.calls.empty()) << "a refused address must not reach the tool";
    }
    EXPECT_TRUE(isPlainAddress("support@example.org"));
}

TEST(MailArgv, ExitCodesOfTheToolBecomeResultCodes) {
    const std::vector<std::pair<int, int>> table = {
        {0, kSuccess},           {kToolNotStarted, kUserAbort}, {3, kUserAbort}, {2, kAttachmentNotFound},
        {5, kAttachmentOpenFailure}, {1, kFailure},             {4, kFailure},   {137, kFailure},
    };
    for (auto [exitCode, result] : table) EXPECT_EQ(resultFromXdgEmailExit(exitCode), result) << exitCode;
}

// The real runner starts the tool without a shell: a stand-in xdg-email on PATH writes its
// arguments, one a line, and exits with the code it is told.
class MailToolOnPath : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("PATH");
        oldPath_ = old ? old : "";
        argsFile_ = dir_.file("args");
        const std::string script = "#!/bin/sh\n"
                                   "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argsFile_ + "'\n"
                                   "exit ${KA_FAKE_MAIL_EXIT:-0}\n";
        const std::string tool = dir_.write("xdg-email", script);
        ::chmod(tool.c_str(), 0755);
        ::setenv("PATH", (dir_.path() + ":" + oldPath_).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", oldPath_.c_str(), 1);
        ::unsetenv("KA_FAKE_MAIL_EXIT");
    }
    test::TempDir dir_;
    std::string oldPath_;
    std::string argsFile_;
};

TEST_F(MailToolOnPath, ArgumentsArriveUnchangedAndExitCodeIsReported) {
    MailRequest r;
    r.subject = "$(touch " + dir_.file("pwned") + ") ; `id` 'quoted' \"x\"";
    r.body = "line 1\nline 2";
    r.to = {{"", "support@example.org"}};
    int idleCalls = 0;
    EXPECT_EQ(sendMail(r, processRunner(10000, [&] { ++idleCalls; })), kSuccess);
    EXPECT_EQ(test::readAll(argsFile_), "--utf8\n--subject\n" + r.subject + "\n--body\nline 1\nline 2\nsupport@example.org\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.file("pwned"))) << "the subject went through a shell";

    ::setenv("KA_FAKE_MAIL_EXIT", "3", 1);
    EXPECT_EQ(sendMail(r, processRunner(10000)), kUserAbort);
    ::setenv("KA_FAKE_MAIL_EXIT", "4", 1);
    EXPECT_EQ(sendMail(r, processRunner(10000)), kFailure);
}

TEST_F(MailToolOnPath, MissingToolIsASilentCancel) {
    ::setenv("PATH", dir_.file("empty").c_str(), 1);
    MailRequest r;
    r.to = {{"", "support@example.org"}};
    EXPECT_EQ(sendMail(r, processRunner(1000)), kUserAbort);
}

TEST_F(MailToolOnPath, AToolThatKeepsRunningHasTakenTheMail) {
    dir_.write("xdg-email", "#!/bin/sh\nexec sleep 1 >/dev/null 2>&1\n");
    MailRequest r;
    EXPECT_EQ(sendMail(r, processRunner(100)), kSuccess);
}

TEST(Emg, ErrorTextsOfResultCodes) {
    EXPECT_EQ(MapiErrorText(1), "The User Aborted the Message or EMail - Client not installed.");
    EXPECT_EQ(MapiErrorText(11), "MAPI Attachment Not Found");
    EXPECT_EQ(MapiErrorText(26), "MAPI Not Supported");
    EXPECT_EQ(MapiErrorText(6), "Unknown Error (ErrorCode = 6)");
    EXPECT_EQ(MapiErrorText(-3), "Unknown Error (ErrorCode = -3)");
}

TEST(Emg, SendMailHandsOverTheMessage) {
    test::TempDir dir;
    const std::string log = dir.write("ferlane.log", "x\r\n");
    TEmg emg;
    RecordingRunner rec;
    emg.Runner = rec.runner();
    std::vector<bool> cursor;
    emg.OnBusyCursor = [&](bool busy) { cursor.push_back(busy); };
    auto& m = emg.Message();
    m.Recipients.Add() = {"Velmora Support", "support@example.org"};
    m.Subject = "Subject";
    m.Body = {"one", "two"};
    m.Attachment = {"  ", "  " + log + " "};
    EXPECT_EQ(m.AttachmentCount(), 1);
    emg.SendMail();
    ASSERT_EQ(rec.calls.size(), 1u);
    EXPECT_EQ(rec.calls[0], (Argv{"xdg-email", "--utf8", "--subject", "Subject", "--body", "one\ntwo", "--attach", log,
                                  "support@example.org"}));
    EXPECT_EQ(cursor, (std::vector<bool>{true, false}));
}

TEST(Emg, FailuresRaiseTheirTextsAndRestoreTheCursor) {
    TEmg emg;
    RecordingRunner rec;
    emg.Runner = rec.runner();
    int busy = 0;
    emg.OnBusyCursor = [&](bool on) { busy += on ? 1 : -1; };

    emg.Message().Attachment = {"/no/such/ferlane.log"};
    try {
        emg.SendMail();
        FAIL() << "a missing attachment must fail";
    } catch (const EEmgError& e) {
        EXPECT_STREQ(e.what(), "Attachment \"/no/such/ferlane.log\" not found");
    }
    EXPECT_TRUE(rec.calls.empty());

    emg.Message().Attachment.clear();
    rec.exitCode = 3;  // no mail program
    try {
        emg.SendMail();
        FAIL();
    } catch (const EEmgError& e) {
        EXPECT_EQ(e.Code, 1);
        EXPECT_STREQ(e.what(), "The User Aborted the Message or EMail - Client not installed.");
    }
    rec.exitCode = 4;
    EXPECT_THROW(emg.SendMail(), EEmgError);
    EXPECT_EQ(busy, 0);
}

TEST(Emg, OpenFileOnlyForExistingFiles) {
    test::TempDir dir;
    TEmg emg;
    std::vector<std::string> opened;
    emg.Opener = [&](const std::string& p) {
        opened.push_back(p);
        return true;
    };
    emg.FileName = dir.file("missing.log");
    EXPECT_FALSE(emg.OpenFile());
    emg.FileName = dir.write("ferlane.log", "x");
    EXPECT_TRUE(emg.OpenFile());
    EXPECT_EQ(opened, (Argv{emg.FileName}));
}
