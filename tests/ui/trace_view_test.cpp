#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include "QtTestMain.h"
#include "TempDir.h"
#include "ui/uFrameTrace.h"

using namespace ka;
using Argv = std::vector<std::string>;

namespace {

// A trace view whose log lines go to a recording function ("LINE:" + text), and whose mail goes
// to a recording runner.
class TraceViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::app();
        view.TraceFn = [this](const std::string& text, const std::string& type, bool) {
            if (throwOnTrace) throw std::runtime_error("disk on fire");
            logged.push_back(text);
            return "LINE:" + type + ":" + text;
        };
        list.FileName = dir.file("ferlane.log");
        list.Add("banner");
        view.List = &list;
        view.Dialogs = &dialogs;
        view.GetText = [](const std::string& key) { return "text of " + key; };
        view.MailSettings = [] {
            TTraceMailSettings s;
            s.SupportMailbox = "support@example.org";
            s.CustomerNumber = "4711";
            s.Bid = "B1";
            return s;
        };
        view.MailRunner = [this](const Argv& argv) {
            mails.push_back(argv);
            return mailExit;
        };
    }

    test::TempDir dir;
    TTraceList list;
    TRecordingMessageDialogs dialogs;
    TFrameTrace view;
    std::vector<std::string> logged;
    std::vector<Argv> mails;
    int mailExit = 0;
    bool throwOnTrace = false;
};

}  // namespace

TEST_F(TraceViewTest, StartsHiddenAndEmptyAndFollowsSetShown) {
    EXPECT_TRUE(view.isHidden());
    EXPECT_TRUE(view.Lines().isEmpty());
    EXPECT_FALSE(view.LinesAdded());
    EXPECT_TRUE(view.memoTrace()->isReadOnly());
    EXPECT_EQ(view.memoTrace()->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(view.memoTrace()->font().pixelSize(), 13);

    QSplitter splitter(Qt::Vertical);
    splitter.addWidget(new QWidget);
    auto* inSplitter = new TFrameTrace;
    splitter.addWidget(inSplitter);
    inSplitter->SetShown(false);
    splitter.show();
    EXPECT_TRUE(splitter.handle(1)->isHidden());
    inSplitter->SetShown(true);
    EXPECT_FALSE(inSplitter->isHidden());
    EXPECT_FALSE(splitter.handle(1)->isHidden());
}

TEST_F(TraceViewTest, ShowsTheLineTheLogReturns) {
    view.AddLine("MAIN APP", "", true);
    view.AddLine("first\r\nsecond", "WARNUNG", true);
    EXPECT_EQ(logged, (std::vector<std::string>{"MAIN APP", "first\r\nsecond"}));
    EXPECT_EQ(view.Lines(), (QStringList{"LINE::MAIN APP", "LINE:WARNUNG:first", "second"}));
    EXPECT_TRUE(view.LinesAdded());
}

TEST_F(TraceViewTest, KeepsTheNewestLinesOnly) {
    for (int i = 0; i < 600; ++i) view.AddLine(std::to_string(i));
    const QStringList lines = view.Lines();
    ASSERT_EQ(lines.size(), 501) << "trimmed to 500 before each addition";
    EXPECT_EQ(lines.front(), "LINE::99");
    EXPECT_EQ(lines.back(), "LINE::599");
    EXPECT_EQ(logged.size(), 600u) << "the log itself got every line";
}

TEST_F(TraceViewTest, LongLineIsCutInTheViewButWholeInTheLog) {
    const std::string longText(25000, 'x');
    view.AddLine(longText);
    EXPECT_EQ(logged.back().size(), 25000u);
    EXPECT_EQ(view.Lines().back().size(), 20000);
}

TEST_F(TraceViewTest, FailuresStayInside) {
    throwOnTrace = true;
    EXPECT_NO_THROW(view.AddLine("lost"));
    EXPECT_TRUE(view.Lines().isEmpty());
}

TEST_F(TraceViewTest, LoadsTheNewestLinesOfTheLog) {
    TTraceList log;
    for (int i = 0; i < 520; ++i) log.Add("entry " + std::to_string(i));
    view.LoadLines(log);
    const QStringList lines = view.Lines();
    ASSERT_EQ(lines.size(), 500);
    EXPECT_EQ(lines.back(), "entry 519");
}

TEST_F(TraceViewTest, CtrlASelectsAllText) {
    view.AddLine("one");
    view.AddLine("two");
    view.SetShown(true);
    view.show();
    QTest::keyClick(view.memoTrace(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view.memoTrace()->textCursor().selectedText(), QString("LINE::one") + QChar(0x2029) + "LINE::two");
}

TEST_F(TraceViewTest, SendButtonMailsTheLog) {
    view.btnSendMail()->click();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0], (Argv{"xdg-email", "--utf8", "--subject", "[KAO-TRACE] 4711, B1", "--body",
                              "Automatic generated trace file", "--attach", list.FileName, "support@example.org"}));
    EXPECT_EQ(test::readAll(list.FileName), list.Text());
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(TraceViewTest, CancelledMailIsSilentAndFailureIsShown) {
    mailExit = 3;  // no mail program
    EXPECT_EQ(view.SendTraceMail(), TTraceMailResult::Cancelled);
    EXPECT_TRUE(dialogs.shown.empty());
    EXPECT_TRUE(view.Lines().isEmpty());

    mailExit = 4;
    EXPECT_EQ(view.SendTraceMail(), TTraceMailResult::Failed);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, "text of ERR_SEND_MAIL");
    EXPECT_EQ(view.Lines(), (QStringList{"LINE::CANNOT SEND TRACE MAIL"}));
}
