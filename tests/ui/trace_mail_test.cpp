#include <gtest/gtest.h>

#include "TempDir.h"
#include "ui/uTraceMail.h"

using namespace ka;
using Argv = std::vector<std::string>;

namespace {

// A trace log as the start-up leaves it: banner, header lines captured, then ordinary lines.
class TraceMailFixture : public ::testing::Test {
protected:
    void SetUp() override {
        list.FileName = dir.file("ferlane.log");
        list.Add(TraceLineStars());
        list.LogHeader = true;
        list.Add("10:00:00 |         | VERSION: 3.2.0.0");
        list.Add("10:00:00 |         | PARAMS:\r\n  autostart");
        list.LogHeader = false;
        list.Add("10:00:01 |         | MAIN APP");

        context.List = &list;
        context.GetText = [](const std::string& key) { return key == "ERR_SEND_MAIL" ? "Cannot send e-mail." : "ERR_LANG:" + key; };
        context.OnTrace = [this](const std::string& t, const std::string& type, bool block) {
            traced.push_back(t + "|" + type + "|" + (block ? "1" : "0"));
        };
        context.Dialogs = &dialogs;
        emg.Runner = [this](const Argv& argv) {
            calls.push_back(argv);
            return exitCode;
        };
        settings.SupportMailbox = "support@example.org";
        settings.CustomerNumber = "4711";
        settings.Bid = "B-0815";
    }

    int countOf(const std::string& line) const {
        int n = 0;
        for (const std::string& l : list.Lines())
            if (l == line) ++n;
        return n;
    }

    test::TempDir dir;
    TTraceList list;
    TTraceMailContext context;
    TRecordingMessageDialogs dialogs;
    TEmg emg;
    TTraceMailSettings settings;
    std::vector<Argv> calls;
    std::vector<std::string> traced;
    int exitCode = 0;
};

}  // namespace

TEST_F(TraceMailFixture, MailCarriesSubjectBodyAndTheWrittenLogFile) {
    EXPECT_EQ(SendTraceMail(emg, settings, context), TTraceMailResult::Sent);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (Argv{"xdg-email", "--utf8", "--subject", "[KAO-TRACE] 4711, B-0815", "--body",
                              "Automatic generated trace file", "--attach", list.FileName, "support@example.org"}));
    EXPECT_EQ(emg.Message().Recipients.Items(0).Name, "Velmora Support");
    // The header is still in the log, so nothing was appended; the file holds the log.
    EXPECT_EQ(countOf(kTraceLastKnownVersion), 0);
    EXPECT_EQ(test::readAll(list.FileName), list.Text());
    EXPECT_TRUE(traced.empty());
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(TraceMailFixture, HeaderBlockIsAppendedOnceAfterItWasDropped) {
    list.Delete(1);  // the oldest lines went, the VERSION line with them
    list.Delete(1);
    EXPECT_EQ(SendTraceMail(emg, settings, context), TTraceMailResult::Sent);
    EXPECT_EQ(SendTraceMail(emg, settings, context), TTraceMailResult::Sent);
    EXPECT_EQ(countOf(kTraceLastKnownVersion), 1);
    EXPECT_EQ(countOf("10:00:00 |         | VERSION: 3.2.0.0"), 1);
    const std::string text = list.Text();
    EXPECT_NE(text.find(TraceLineStars() + "\r\n" + kTraceLastKnownVersion + list.HeaderText + "\r\n"), std::string::npos);
    EXPECT_EQ(test::readAll(list.FileName), text);
}

TEST_F(TraceMailFixture, HeaderAtTheVeryTopCountsAsPresent) {
    list.Delete(0);  // the header lines are now the first entries
    EXPECT_FALSE(AppendHeaderBlockOnce(list));
    TTraceList empty;
    EXPECT_FALSE(AppendHeaderBlockOnce(empty)) << "no header captured: nothing to append";
}

TEST_F(TraceMailFixture, CancelAndMissingMailProgramStaySilent) {
    for (int code : {platform::mail::kToolNotStarted, 3}) {
        exitCode = code;
        EXPECT_EQ(SendTraceMail(emg, settings, context), TTraceMailResult::Cancelled) << code;
    }
    EXPECT_TRUE(traced.empty());
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(TraceMailFixture, FailureIsTracedAndShown) {
    exitCode = 4;
    EXPECT_EQ(SendTraceMail(emg, settings, context), TTraceMailResult::Failed);
    EXPECT_EQ(traced, (std::vector<std::string>{"CANNOT SEND TRACE MAIL||1"}));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "Cannot send e-mail.");
    EXPECT_EQ(dialogs.shown[0].kind, TMsgDlgType::mtInformation);
}

TEST_F(TraceMailFixture, LogFileThatCannotBeWrittenFailsAsMissingAttachment) {
    list.FileName = dir.file("no-such-folder/ferlane.log");
    EXPECT_EQ(SendTraceMail(emg, settings, context), TTraceMailResult::Failed);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(dialogs.shown.size(), 1u);
}

TEST_F(TraceMailFixture, WizardVariant) {
    settings.WizardVariant = true;
    EXPECT_EQ(SendTraceMail(emg, settings, context), TTraceMailResult::Sent);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][3], "[KAO-TRACE]");
    exitCode = 2;
    EXPECT_EQ(SendTraceMail(emg, settings, context), TTraceMailResult::Failed);
    EXPECT_EQ(traced, (std::vector<std::string>{"CANNOT SEND TRACE MAIL|WARNUNG|1"}));
}

TEST(TraceMailSubject, EmptyValuesLeaveTheirPlaces) {
    TTraceMailSettings s;
    EXPECT_EQ(TraceMailSubject(s), "[KAO-TRACE] , ");
}
