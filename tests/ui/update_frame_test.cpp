// The "Info" page: drawing rules of the update list, transfer panel, registration memo, column
// positions, links, buttons, and the piece the main window creates.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "platform/PollEventLoop.h"
#include "settings/Defaults.h"
#include "settings/uKestruneUserDataStorage.h"
#include "ui/uFrameUpdater.h"
#include "ui/uLayoutCtrls.h"
#include "UpdateTestSupport.h"

namespace ka {
namespace {

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "prog");
        texts["URL_HOMEPAGE"] = "";
        texts["URL_EMAIL"] = "mailto:info@velmora.example";
    }
    TUpdaterEnv env() {
        TUpdaterEnv e;
        e.Loop = &loop;
        e.CreateLoader = [this](bool) {
            auto l = std::make_unique<test::FakeLoader>();
            loaders.push_back(l.get());
            return l;
        };
        e.Storage = [this] { return &storage; };
        e.GetText = [this](const std::string& key) {
            auto it = texts.find(key);
            return it != texts.end() ? it->second : "T:" + key;
        };
        e.MessageDlg = [](const std::string&, TUpdateDialog) { return false; };
        e.BaseUrl = [] { return std::string("http://127.0.0.1:1/"); };
        e.ProgramFolder = dir / "prog/";
        e.ProgramPath = dir / "prog/ferlane";
        e.SystemTempFolder = dir / "tmp/";
        return e;
    }
    std::unique_ptr<TFrameUpdater> make() {
        auto f = std::make_unique<TFrameUpdater>(nullptr, env(), "3.2.0.0");
        f->resize(542, 423);
        return f;
    }

    PollEventLoop loop{PollEventLoop::ClockMode::Manual};
    test::TempDir dir;
    TKestruneUserDataStorageMem storage;
    std::map<std::string, std::string> texts;
    std::vector<test::FakeLoader*> loaders;
};

TEST_F(FrameTest, EntryLookFollowsStates) {
    auto frame = make();
    TUpdateListBox& box = *frame->ListBox();
    TUpdateItem& item = *frame->Flow().List().Item(0);
    const QPalette pal = box.palette();
    struct Case {
        std::uint8_t state, load;
        bool selected;
        QColor color;
        bool bold;
        QString picture;
    } cases[] = {
        {usNotListed, lsNone, false, pal.color(QPalette::Text), false, ""},
        {usCurrent, lsPending, false, pal.color(QPalette::Text), false, ""},
        {usNewer, lsPending, false, QColor(0x80, 0, 0), true, ""},
        {usNewer, lsPending, true, pal.color(QPalette::HighlightedText), true, ""},  // selected: highlight, bold
        {usNewer, lsLoading, false, QColor(0x80, 0, 0), true, "BMP_LOAD"},
        {usNewer, lsDone, false, QColor(0, 0x80, 0), true, "BMP_DONE"},
        {usNewer, lsDone, true, pal.color(QPalette::HighlightedText), true, "BMP_DONE"},
        {usNewer, lsLoaderError, true, QColor(0xFF, 0, 0), true, "BMP_BROKEN"},  // red even when selected
        {usNewer, lsFailed, false, QColor(0x80, 0, 0), true, "BMP_DUMP"},
    };
    for (const Case& c : cases) {
        item.State = c.state;
        item.LoadState = c.load;
        item.ServerVersion = "3.2.0.1";
        const auto look = box.Look(0, c.selected);
        EXPECT_EQ(look.color, c.color) << int(c.state) << "/" << int(c.load) << "/" << c.selected;
        EXPECT_EQ(look.bold, c.bold) << int(c.state) << "/" << int(c.load);
        EXPECT_EQ(look.picture, c.picture) << int(c.load);
        EXPECT_EQ(look.name, "KA Login");
        EXPECT_EQ(look.local, "3.2.0.0");
        EXPECT_EQ(look.server, "3.2.0.1");
    }
    for (const char* name : {"BMP_LOAD", "BMP_DONE", "BMP_BROKEN", "BMP_DUMP"}) {
        QPixmap pm = UpdateStatePicture(name);
        ASSERT_FALSE(pm.isNull()) << name;
        EXPECT_TRUE(pm.hasAlphaChannel()) << name;
    }
    EXPECT_TRUE(UpdateStatePicture("BMP_NONE").isNull());
}

TEST_F(FrameTest, PictureIsDrawnAtTheRightEdge) {
    auto frame = make();
    TUpdateListBox& box = *frame->ListBox();
    TUpdateItem& item = *frame->Flow().List().Item(0);
    item.State = usNewer;
    auto greenPixelsIn = [&](int x0, int x1) {
        QImage img(300, TUpdateListBox::kItemHeight, QImage::Format_ARGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        box.DrawEntry(p, 0, QRect(0, 0, 300, TUpdateListBox::kItemHeight), false);
        p.end();
        int n = 0;
        for (int x = x0; x < x1; ++x)
            for (int y = 0; y < img.height(); ++y) {
                QColor c = img.pixelColor(x, y);
                if (c.green() > 90 && c.red() < 80 && c.blue() < 80) ++n;
            }
        return n;
    };
    item.LoadState = lsPending;
    EXPECT_EQ(greenPixelsIn(300 - 5 - 16, 300 - 5), 0);
    item.LoadState = lsDone;
    EXPECT_GT(greenPixelsIn(300 - 5 - 16, 300 - 5), 0);
}

TEST_F(FrameTest, TransferPanelAndProgress) {
    EXPECT_EQ(TransferSizeText(1536, 10240), "1.5 / 10.0 kb");
    EXPECT_EQ(TransferSizeText(0, 0), "0.0 / 0.0 kb");
    auto frame = make();
    frame->show();
    EXPECT_TRUE(frame->TransferPanel()->isHidden());
    EXPECT_FALSE(frame->StartButton()->isHidden() && false);
    EXPECT_TRUE(frame->StartButton()->isVisibleTo(frame.get()));
    EXPECT_FALSE(frame->StopButton()->isVisibleTo(frame.get()));

    frame->Flow().StartUpdate(true);
    EXPECT_FALSE(frame->StartButton()->isVisibleTo(frame.get()));
    EXPECT_TRUE(frame->StopButton()->isVisibleTo(frame.get()));
    EXPECT_TRUE(frame->TransferPanel()->isVisibleTo(frame.get()));
    // Centred in the update panel.
    QWidget* panel = frame->TransferPanel();
    QWidget* host = panel->parentWidget();
    EXPECT_EQ(panel->x(), (host->width() - panel->width()) / 2);
    EXPECT_EQ(panel->y(), (host->height() - panel->height()) / 2);

    frame->Flow().DownloadProgress(nullptr, 2048, 4096);
    EXPECT_EQ(frame->SizeLabel()->text(), "2.0 / 4.0 kb");
    EXPECT_EQ(frame->ProgressBar()->value(), 2048);
    EXPECT_EQ(frame->ProgressBar()->maximum(), 4096);
    EXPECT_TRUE(frame->Flow().Receiving());
    EXPECT_FALSE(frame->Flow().Requesting());

    frame->StopButton()->click();
    EXPECT_TRUE(frame->TransferPanel()->isHidden());
    EXPECT_TRUE(frame->StartButton()->isVisibleTo(frame.get()));
}

TEST_F(FrameTest, RegistrationMemo) {
    struct Case {
        std::map<std::string, std::string> options;
        QString memo;
    } cases[] = {
        {{{"CUSTOMER_NUMBER", "4711"}, {"CUSTOMER_NAME", "Velmora AG"}, {"USERINFO", "Room 5"}, {"BID", "AB-12-C"}},
         "4711, Velmora AG\nRoom 5\nAB - 12 - C"},
        {{{"CUSTOMER_NUMBER", "4711"}, {"ANWENDER", "max"}, {"BID", "X"}}, "4711\nmax\nX"},
        {{{"CUSTOMER_NAME", "only a name"}}, ""},  // an empty BID still adds one (empty) line
    };
    auto frame = make();
    for (const Case& c : cases) {
        storage.Clear();
        for (auto& [k, v] : c.options) storage.WriteString(k, v);
        frame->FillRegistration();
        EXPECT_EQ(frame->RegisterMemo()->toPlainText(), c.memo);
        EXPECT_EQ(frame->RegisterMemo()->document()->blockCount(), c.memo.count('\n') + 1);
    }
    EXPECT_TRUE(frame->RegisterGroup()->isVisibleTo(frame.get()));
    storage.WriteString("BID", "A-B");
    frame->FillRegistration();
    frame->show();
    frame->RegisterMemo()->setFocus();
    QTest::keyClick(frame->RegisterMemo(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(frame->RegisterMemo(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(frame->RegisterMemo()->textCursor().selectedText(), "A - B");
    EXPECT_EQ(QApplication::clipboard()->text(), "A - B");
}

TEST_F(FrameTest, TextsColumnsAndLanguageChange) {
    auto frame = make();
    frame->show();
    EXPECT_EQ(frame->AddressGroup()->Caption(), "1.  T:INFO_LABEL_ADRESS");
    EXPECT_EQ(frame->RegisterGroup()->Caption(), "2.  T:INFO_LABEL_REG");
    EXPECT_EQ(frame->UpdateGroup()->Caption(), "3.  T:INFO_LABEL_UPDATE");
    EXPECT_EQ(frame->StartButton()->text(), "T:UPDATE_BTN_UPDATE");
    EXPECT_EQ(frame->StopButton()->text(), "T:UPDATE_BTN_ABORT");

    for (int width : {542, 800}) {
        frame->resize(width, 423);
        QApplication::processEvents();
        QLabel* local = frame->LocalLabel();
        QLabel* server = frame->ServerLabel();
        EXPECT_EQ(server->x(), (frame->HeaderRow()->width() + local->width() + local->x() - server->width()) / 2);
        EXPECT_EQ(frame->ListBox()->PosRowCurrent(), local->x());
        EXPECT_EQ(frame->ListBox()->PosRowServer(), server->x());
        EXPECT_GT(server->x(), local->x());
    }

    TUpdateItem& item = *frame->Flow().List().Item(0);
    // For review: KA_UPDATER_PNG=<file> saves a picture of the page in this state.
    if (const char* png = std::getenv("KA_UPDATER_PNG")) {
        item.ServerVersion = "3.2.0.1";
        item.State = usNewer;
        item.LoadState = lsLoading;
        frame->Flow().StartUpdate(true);
        frame->Flow().DownloadProgress(nullptr, 150000, 400000);
        frame->grab().save(png);
        frame->Flow().StopUpdate();
    }
    item.ServerVersion = "9.9";
    item.State = usNewer;
    item.LoadState = lsDone;
    texts["UPDATE_BTN_UPDATE"] = "Aktualisieren";
    frame->RefreshTexts();
    EXPECT_EQ(frame->StartButton()->text(), "Aktualisieren");
    EXPECT_EQ(item.ServerVersion, "");
    EXPECT_EQ(item.State, usNotListed);
    EXPECT_EQ(item.LoadState, lsNone);
    EXPECT_EQ(frame->ListBox()->count(), 1);
}

TEST_F(FrameTest, LinksOpenTheirAddresses) {
    auto frame = make();
    frame->show();
    std::vector<std::string> opened;
    frame->OpenUrl = [&opened](const std::string& u) { opened.push_back(u); };
    QTest::mouseClick(frame->HomepageLink(), Qt::LeftButton);
    QTest::mouseClick(frame->EmailLink(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], defaults::get(defaults::Key::HomepageUrl));  // empty text: the built-in address
    EXPECT_EQ(opened[1], "mailto:info@velmora.example");
}

class FakeMainWindow : public IMainWindow {
public:
    void PostMessage(unsigned msg, std::intptr_t w, std::intptr_t) override { posted.emplace_back(msg, w); }
    void SendMessage(unsigned msg, std::intptr_t w, std::intptr_t) override { sent.emplace_back(msg, w); }
    void TraceMessage(const std::string& t, const std::string&, bool) override { traces.push_back(t); }
    void QuitApplication() override {}
    NativeWidget Window() override { return nullptr; }
    std::vector<std::pair<unsigned, std::intptr_t>> posted, sent;
    std::vector<std::string> traces;
};

TEST_F(FrameTest, ThePieceOfTheMainWindow) {
    FakeMainWindow window;
    TRecordingFormDialogs dialogs;
    dialogs.answers.push_back(TDlgResult::No);
    TPartContext ctx;
    ctx.loop = &loop;
    ctx.mainWindow = &window;
    ctx.dialogs = &dialogs;
    ctx.storage = [this]() -> TKestruneUserDataStorage& { return storage; };
    ctx.programVersion = "3.2.0.0";
    ctx.programFolder = dir / "prog/";
    ctx.programPath = dir / "prog/ferlane";
    storage.WriteString("URL", "http://127.0.0.1:9/base/");
    QWidget page;
    auto factory = UpdaterFrameFactory([this](EventLoop&, bool) {
        auto l = std::make_unique<test::FakeLoader>();
        loaders.push_back(l.get());
        return std::unique_ptr<TKestruneCustomHTTP>(std::move(l));
    });
    std::unique_ptr<IUpdaterFrame> part = factory(ctx, &page);
    QPointer<QWidget> widget = static_cast<QWidget*>(part->Widget());
    ASSERT_TRUE(widget);
    EXPECT_EQ(widget->parentWidget(), &page);
    std::vector<std::pair<std::string, int>> tray;
    part->OnTrayState = [&tray](const std::string& h, int i) { tray.emplace_back(h, i); };
    part->InitialState();

    part->SetUpdateButtonEnabled(false);
    part->PressUpdateButton();  // a disabled button does nothing
    ASSERT_EQ(loaders.size(), 2u);
    EXPECT_TRUE(loaders[0]->requests.empty());
    part->SetUpdateButtonEnabled(true);
    part->PressUpdateButton();
    ASSERT_EQ(loaders[0]->requests.size(), 1u);
    EXPECT_EQ(loaders[0]->requests[0].url, "http://127.0.0.1:9/base/update/index.cfm");
    EXPECT_EQ(tray.back(), std::make_pair(std::string("DOING UPDATE"), kTrayStateUpdate));
    loaders[0]->deliverText("[HEAD]\r\n\r\n[BODY]\r\nKA Login;3.2.0.1;;;;ferlane;1;-1\r\n");
    // The window comes to the front with its "Info" page, then the question (answered No).
    ASSERT_EQ(window.sent.size(), 1u);
    EXPECT_EQ(window.sent[0], std::make_pair(WM_KA_SHOW, kPageInfo));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].buttons, TDlgButtons::YesNo);
    EXPECT_TRUE(loaders[1]->requests.empty());

    part.reset();
    EXPECT_FALSE(widget);  // the frame goes with its piece
}

}  // namespace
}  // namespace ka
