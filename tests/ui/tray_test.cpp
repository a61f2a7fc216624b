#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "QtTestMain.h"
#include "ui/uArtwork.h"
#include "ui/uDmKestruneTray.h"
#include "ui/uTrayIcon.h"

using namespace ka;

namespace {

QImage imageOf(const QIcon& icon) { return icon.pixmap(QSize(16, 16)).toImage(); }

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::app();
        TDmTray::SetTrayAreaProbe([] { return true; });
    }
    void TearDown() override { TDmTray::SetTrayAreaProbe({}); }
};

struct MenuCase {
    const char* name;
    std::vector<const char*> items;  // "-" is a separator
    int defaultItem;                 // index into items, -1 for none
    const char* expected;            // the item that runs, nullptr for none
};

}  // namespace

TEST_F(TrayTest, DoubleClickRunsTheDefaultItemOrTheFirstRealOne) {
    const std::vector<MenuCase> cases = {
        {"default item", {"Open", "Update", "-", "Quit"}, 0, "Open"},
        {"default not first", {"Update", "Open", "-", "Quit"}, 1, "Open"},
        {"no default: first non-separator", {"-", "-", "Prefs", "Quit"}, -1, "Prefs"},
        {"only separators", {"-", "-"}, -1, nullptr},
        {"empty menu", {}, -1, nullptr},
    };
    for (const MenuCase& c : cases) {
        TDmTray tray;
        std::string ran;
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            QAction* a = std::string(c.items[i]) == "-" ? tray.trayMenu()->addSeparator()
                                                        : tray.trayMenu()->addAction(QString::fromUtf8(c.items[i]));
            QObject::connect(a, &QAction::triggered, [&ran, name = std::string(c.items[i])] { ran = name; });
            if (static_cast<int>(i) == c.defaultItem) tray.trayMenu()->setDefaultAction(a);
        }
        tray.TrayIcon()->DblClick();
        EXPECT_EQ(ran, c.expected ? c.expected : "") << c.name;
    }
}

TEST_F(TrayTest, WindowMenuItemsMoveIntoTheTrayMenuWithTheirDefault) {
    QMenu windowMenu;
    QAction* open = windowMenu.addAction("Open");
    windowMenu.addAction("Update");
    windowMenu.addSeparator();
    windowMenu.addAction("Quit");
    windowMenu.setDefaultAction(open);
    TDmTray tray;
    tray.TakeMenuItems(&windowMenu);
    EXPECT_TRUE(windowMenu.actions().isEmpty());
    QStringList texts;
    for (QAction* a : tray.trayMenu()->actions()) texts << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(texts, (QStringList{"-", "Open", "Update", "-", "Quit"}));
    EXPECT_EQ(tray.trayMenu()->defaultAction(), open);
    bool opened = false;
    QObject::connect(open, &QAction::triggered, [&] { opened = true; });
    tray.TrayIcon()->DblClick();
    EXPECT_TRUE(opened);
}

TEST_F(TrayTest, OwnDoubleClickHandlerReplacesTheDefaultItem) {
    TDmTray tray;
    bool menuRan = false, handlerRan = false;
    QObject::connect(tray.trayMenu()->addAction("Open"), &QAction::triggered, [&] { menuRan = true; });
    tray.TrayIcon()->OnDblClick = [&] { handlerRan = true; };
    tray.TrayIcon()->DblClick();
    EXPECT_TRUE(handlerRan);
    EXPECT_FALSE(menuRan);
    // A single click only raises OnClick (the program sets none: nothing happens).
    tray.TrayIcon()->Click();
    EXPECT_FALSE(menuRan);
}

TEST_F(TrayTest, HintBeforeIconIsKeptAndShownWithTheIcon) {
    TTrayIcon icon;
    icon.SetHint("KA Login v3.2.0.0");
    EXPECT_FALSE(icon.Added());
    EXPECT_EQ(icon.Tooltip(), "KA Login v3.2.0.0");
    icon.SetIcon(ui::TrayImage(0));
    EXPECT_TRUE(icon.Added());
    EXPECT_EQ(icon.Tooltip(), "KA Login v3.2.0.0");
}

TEST_F(TrayTest, TooltipsAreCutTo63Characters) {
    TDmTray tray;
    const std::string longHint = "Velmora Login v3.2.0.0 - " + std::string(60, 'x');
    tray.SetDefaultHint(longHint);
    EXPECT_EQ(tray.TrayIcon()->Hint(), longHint);
    EXPECT_EQ(tray.TrayIcon()->Tooltip(), QString::fromStdString(longHint.substr(0, 63)));
    tray.ShowStatus(1, std::string(100, '\xC3') + "");  // broken UTF-8 must not crash
    tray.ShowStatus(1, "Anmeldung l\xC3\xA4uft " + std::string(80, '.'));
    EXPECT_EQ(tray.TrayIcon()->Tooltip().size(), 63);
}

TEST_F(TrayTest, StatusIconsAndDefaultHint) {
    TDmTray tray;
    tray.SetDefaultHint("KA Login v3.2.0.0");
    const QImage normal = imageOf(TDmTray::imgTrayIcon(0));
    EXPECT_EQ(imageOf(tray.TrayIcon()->Icon()), normal) << "created showing picture 0";

    EXPECT_TRUE(tray.ShowStatus(1, "Server not reachable"));
    EXPECT_EQ(imageOf(tray.TrayIcon()->Icon()), imageOf(TDmTray::imgTrayIcon(1)));
    EXPECT_EQ(tray.TrayIcon()->Tooltip(), "Server not reachable");

    EXPECT_TRUE(tray.ShowStatus(-1, ""));
    EXPECT_EQ(imageOf(tray.TrayIcon()->Icon()), normal);
    EXPECT_EQ(tray.TrayIcon()->Tooltip(), "KA Login v3.2.0.0");

    tray.ShowIcon(TDmTray::imgTrayIcon(3), "Update");
    tray.ShowIcon(QIcon(), "");
    EXPECT_EQ(imageOf(tray.TrayIcon()->Icon()), normal);
    EXPECT_EQ(tray.TrayIcon()->Tooltip(), "KA Login v3.2.0.0");

    EXPECT_FALSE(tray.ShowStatus(7, "no such picture"));
    EXPECT_EQ(imageOf(tray.TrayIcon()->Icon()), normal);

    // The four pictures differ from each other.
    for (int i = 0; i < TDmTray::ImageCount(); ++i)
        for (int j = i + 1; j < TDmTray::ImageCount(); ++j)
            EXPECT_NE(imageOf(TDmTray::imgTrayIcon(i)), imageOf(TDmTray::imgTrayIcon(j))) << i << " " << j;
}

TEST_F(TrayTest, WithoutNotificationAreaTheOwnerIsToldToStayVisible) {
    TDmTray::SetTrayAreaProbe([] { return false; });
    std::vector<std::string> traced;
    int told = 0;
    TDmTray tray(nullptr, [&](const std::string& t, const std::string& type, bool) { traced.push_back(type + ":" + t); },
                 [&] { ++told; });
    EXPECT_FALSE(tray.TrayAvailable());
    EXPECT_EQ(told, 1);
    ASSERT_EQ(traced.size(), 1u);
    EXPECT_EQ(traced[0].rfind("WARNUNG:TRAY: NO NOTIFICATION AREA", 0), 0u) << traced[0];

    TDmTray::SetTrayAreaProbe([] { return true; });
    TDmTray present(nullptr, [&](const std::string& t, const std::string&, bool) { traced.push_back(t); }, [&] { ++told; });
    EXPECT_TRUE(present.TrayAvailable());
    EXPECT_EQ(told, 1);
    EXPECT_EQ(traced.size(), 1u);
}

TEST_F(TrayTest, ArtworkIsSharpAtHighPixelRatios) {
    using ui::Art;
    for (Art art : {Art::TrayNormal, Art::TrayError, Art::TrayBusy, Art::TrayUpdate, Art::Logo, Art::CaptionBackground,
                    Art::CaptionMin, Art::CaptionMax, Art::SendMail}) {
        const QPixmap pm = ui::ArtPixmap(art, QSize(13, 13), 2.0);
        ASSERT_FALSE(pm.isNull()) << ui::ArtPath(art).toStdString();
        EXPECT_EQ(pm.size(), QSize(26, 26)) << "rendered for the device, not scaled up";
        EXPECT_EQ(pm.deviceIndependentSize(), QSizeF(13, 13));
        const QImage img = pm.toImage();
        bool painted = false;
        for (int y = 0; y < img.height() && !painted; ++y)
            for (int x = 0; x < img.width() && !painted; ++x) painted = qAlpha(img.pixel(x, y)) > 0;
        EXPECT_TRUE(painted) << ui::ArtPath(art).toStdString();
    }
}
