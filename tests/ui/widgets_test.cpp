#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "QtTestMain.h"
#include "ui/uFrameCaption.h"
#include "ui/uLayoutCtrls.h"
#include "ui/uMessageDialogs.h"

using namespace ka;

namespace {

class WidgetTest : public ::testing::Test {
protected:
    void SetUp() override { test::app(); }
};

// A page with one group of two rows (a line edit in each), shown so layouts run.
struct GroupPage {
    QWidget page;
    TGroupCtrl* group;
    TGroupRow* proxy;
    TGroupRow* user;
    QLineEdit* proxyEdit;
    QLineEdit* userEdit;
    QPushButton* after;

    GroupPage() {
        auto* v = new QVBoxLayout(&page);
        group = new TGroupCtrl(&page);
        group->SetCaption("Network");
        proxy = new TGroupRow("Proxy", group);
        proxyEdit = new QLineEdit(proxy);
        proxy->AddWidget(proxyEdit, 1);
        user = new TGroupRow("User", group);
        userEdit = new QLineEdit(user);
        user->AddWidget(userEdit, 1);
        group->AddWidget(proxy);
        group->AddWidget(user);
        v->addWidget(group);
        after = new QPushButton("after", &page);
        v->addWidget(after);
        v->addStretch(1);
        page.resize(400, 300);
        page.show();
        page.activateWindow();
        (void)QTest::qWaitForWindowActive(&page, 2000);
        settle();
    }
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
};

QColor pixel(QWidget* w, int x, int y) { return w->grab().toImage().pixelColor(x, y); }

}  // namespace

TEST_F(WidgetTest, GroupDefaults) {
    TGroupCtrl g;
    EXPECT_EQ(g.Caption(), "Unnamed group");
    EXPECT_EQ(g.CaptionSize(), 17);
    EXPECT_TRUE(g.Expanded());
    EXPECT_TRUE(g.Expandable());
    EXPECT_TRUE(g.ShowColapsedHint());
    EXPECT_EQ(g.BorderWidth(), 1);
    EXPECT_EQ(g.PaddingLeft(), 0);
    EXPECT_EQ(g.CaptionColor(), g.palette().color(QPalette::Button));
    TGroupRow r;
    EXPECT_EQ(r.Caption(), "Titel");
    EXPECT_EQ(r.CaptionWidth(), 100);
    EXPECT_EQ(r.sizeHint().height(), 22);
}

TEST_F(WidgetTest, CollapseShowsCaptionBarAndRowsHint) {
    GroupPage p;
    const int expandedHeight = p.group->height();
    ASSERT_GT(expandedHeight, 2 * 22);
    std::vector<bool> seenBefore;
    p.group->OnCollapse = [&] { seenBefore.push_back(p.group->Expanded()); };
    p.group->OnExpand = [&] { seenBefore.push_back(p.group->Expanded()); };

    EXPECT_FALSE(p.group->Toggle());
    GroupPage::settle();
    EXPECT_EQ(p.group->height(), 17);
    EXPECT_TRUE(p.proxy->isHidden());
    EXPECT_EQ(p.group->toolTip(), "Proxy\nUser");
    EXPECT_LT(p.after->y(), 17 + 30) << "the page closes up below a collapsed group";

    EXPECT_TRUE(p.group->Toggle());
    GroupPage::settle();
    EXPECT_EQ(p.group->height(), expandedHeight);
    EXPECT_FALSE(p.proxy->isHidden());
    EXPECT_EQ(p.group->toolTip(), "");
    EXPECT_EQ(seenBefore, (std::vector<bool>{true, false})) << "events come before the change";

    p.group->SetShowColapsedHint(false);
    p.group->SetExpanded(false);
    EXPECT_EQ(p.group->toolTip(), "");
}

TEST_F(WidgetTest, RowsAddedOrRenamedUpdateTheHint) {
    GroupPage p;
    p.group->SetExpanded(false);
    auto* extra = new TGroupRow("Port", p.group);
    p.group->AddWidget(extra);
    GroupPage::settle();
    EXPECT_TRUE(extra->isHidden()) << "a row added to a collapsed group stays hidden";
    p.user->SetCaption("Account");
    GroupPage::settle();
    EXPECT_EQ(p.group->toolTip(), "Proxy\nAccount\nPort");
    p.group->SetExpanded(true);
    EXPECT_FALSE(extra->isHidden());
}

TEST_F(WidgetTest, GroupFillingItsParentCannotCollapse) {
    GroupPage p;
    p.group->SetFillsParent(true);
    EXPECT_TRUE(p.group->Toggle());
    QTest::keyClick(p.group, Qt::Key_Space);
    EXPECT_TRUE(p.group->Expanded());
}

TEST_F(WidgetTest, KeysAndMouseOfTheGroup) {
    GroupPage p;
    p.group->setFocus();
    GroupPage::settle();
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Up, Qt::Key_Down}) {
        const bool before = p.group->Expanded();
        QTest::keyClick(p.group, key);
        EXPECT_NE(p.group->Expanded(), before) << key;
    }
    p.group->SetExpanded(true);
    // A click outside the button only takes the focus; inside it toggles.
    QTest::mouseClick(p.group, Qt::LeftButton, {}, QPoint(100, 8));
    EXPECT_TRUE(p.group->Expanded());
    EXPECT_TRUE(p.group->hasFocus());
    QTest::mouseClick(p.group, Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_FALSE(p.group->Expanded());
    QTest::mouseDClick(p.group, Qt::LeftButton, {}, QPoint(100, 8));
    EXPECT_TRUE(p.group->Expanded());
    // Enter moves on to the next control.
    p.group->setFocus();
    QTest::keyClick(p.group, Qt::Key_Return);
    EXPECT_TRUE(p.proxyEdit->hasFocus());
}

TEST_F(WidgetTest, GroupThatCannotExpandIgnoresKeysAndClicksAndDrawsNoButton) {
    GroupPage p;
    p.group->SetCaption("");  // nothing but the button in the caption bar
    const QColor bar = p.group->CaptionBarColor();
    EXPECT_NE(pixel(p.group, 8, 8), bar) << "the button is drawn";
    p.group->SetExpandable(false);
    GroupPage::settle();
    EXPECT_EQ(pixel(p.group, 8, 8), bar) << "no button any more";
    EXPECT_EQ(p.group->ButtonRect().right + 2, 4);
    p.group->setFocus();
    QTest::keyClick(p.group, Qt::Key_Space);
    QTest::mouseClick(p.group, Qt::LeftButton, {}, QPoint(8, 8));
    EXPECT_TRUE(p.group->Expanded());
    EXPECT_FALSE(p.group->focusPolicy() & Qt::TabFocus) << "not reached with Tab";
}

TEST_F(WidgetTest, GroupPaintsCaptionBarAndContentColours) {
    GroupPage p;
    p.group->SetCaptionColor(QColor(200, 210, 220));
    EXPECT_EQ(p.group->CaptionBarColor(), QColor(184, 194, 204));
    GroupPage::settle();
    const QImage img = p.group->grab().toImage();
    EXPECT_EQ(img.pixelColor(img.width() - 5, 1), QColor(184, 194, 204));
    EXPECT_EQ(img.pixelColor(0, img.height() - 1), QColor(184, 194, 204)) << "the frame";
}

TEST_F(WidgetTest, TabOrderFollowsTheRowsAsShown) {
    QWidget page;
    auto* v = new QVBoxLayout(&page);
    auto* group = new TGroupCtrl(&page);
    v->addWidget(group);
    // Created in the opposite order to how they are shown.
    auto* lower = new TGroupRow("Lower", group);
    auto* lowerEdit = new QLineEdit(lower);
    lower->AddWidget(lowerEdit);
    auto* upper = new TGroupRow("Upper", group);
    auto* upperEdit = new QLineEdit(upper);
    upper->AddWidget(upperEdit);
    group->AddWidget(upper);
    group->AddWidget(lower);
    page.show();
    GroupPage::settle();
    // The next widget that Tab reaches.
    auto next = [](QWidget* w) {
        QWidget* n = w->nextInFocusChain();
        while (n != w && !(n->focusPolicy() & Qt::TabFocus)) n = n->nextInFocusChain();
        return n;
    };
    EXPECT_EQ(next(group), upperEdit);
    EXPECT_EQ(next(upperEdit), lowerEdit);
}

TEST_F(WidgetTest, RowCaptionPlacesAndClickFocus) {
    GroupPage p;
    p.proxy->SetCaptionWidth(120);
    const ui::Rect r = p.proxy->TextRect();
    EXPECT_EQ(r, (ui::Rect{3, 5, 115, p.proxy->height() - 3}));
    EXPECT_EQ(p.proxy->CaptionX(40), 3);
    p.proxy->SetCaptionAlign(Qt::AlignRight);
    EXPECT_EQ(p.proxy->CaptionX(40), 75);
    p.proxy->SetCaptionAlign(Qt::AlignHCenter);
    EXPECT_EQ(p.proxy->CaptionX(40), (115 - 3) / 2 + 2 - 20);
    EXPECT_EQ(p.proxy->CaptionX(300), 3) << "a centred caption never starts left of the rectangle";
    GroupPage::settle();
    EXPECT_GE(p.proxyEdit->x(), 120) << "the controls start right of the caption";

    p.after->setFocus();
    QTest::mouseClick(p.user, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(p.userEdit->hasFocus());
}

TEST_F(WidgetTest, FlexBoxesShareTheRowByWeight) {
    TFlexBox row;
    row.resize(400, 30);
    auto* a = new TFlexBox(&row, 1);
    auto* b = new TFlexBox(&row, 2);
    auto* c = new TFlexBox(&row, 1);
    row.show();
    GroupPage::settle();
    EXPECT_EQ(row.FlexSum(), 4);
    EXPECT_EQ(a->geometry(), QRect(0, 0, 100, 30));
    EXPECT_EQ(b->geometry(), QRect(100, 0, 200, 30));
    EXPECT_EQ(c->geometry(), QRect(300, 0, 100, 30));
    row.resize(401, 30);
    GroupPage::settle();
    EXPECT_EQ(c->width(), 101);
    b->SetFlex(0);  // keeps its width, the others share the rest by weight
    EXPECT_EQ(a->width(), 200);
    EXPECT_EQ(b->width(), 200);
    EXPECT_EQ(c->width(), 1);
    b->SetFlex(2);
    delete c;  // b is the last child now and takes the rest
    GroupPage::settle();
    EXPECT_EQ(a->width(), 133);
    EXPECT_EQ(b->width(), 268);
}

TEST_F(WidgetTest, CaptionBandTexts) {
    std::string versionWord = "Version";
    TFrameCaption band(nullptr, [&](const std::string& key) { return key == "VERSION" ? versionWord : "ERR_LANG:" + key; });
    EXPECT_EQ(band.UserText(), "HALLO");
    band.SetCompany("Velmora GmbH");
    band.SetTitle("Velmora && Zandrel Login");
    band.SetUserInfo("Max Muster");
    band.SetVersion("3.2.0.0");
    EXPECT_EQ(band.CompanyText(), "Velmora GmbH");
    EXPECT_EQ(band.TitleText(), "Velmora & Zandrel Login") << "the & is shown literally";
    EXPECT_EQ(band.UserText(), " Max Muster");
    EXPECT_EQ(band.VersionText(), " Version 3.2.0.0");
    versionWord = "Verzi\xC3\xB3";
    band.RefreshTexts();
    EXPECT_EQ(band.VersionText(), QString::fromUtf8(" Verzi\xC3\xB3 3.2.0.0"));

    band.resize(793, 48);
    band.show();
    GroupPage::settle();
    auto* version = band.findChildren<QLabel*>().back();
    EXPECT_EQ(version->geometry().right() + 1, 793 - 5) << "5 pixels from the right edge";
    EXPECT_EQ(band.height(), 48);
}

TEST_F(WidgetTest, MessageDialogReturnsTheButtonPressed) {
    TQtMessageDialogs dialogs;
    struct Case {
        TMsgDlgType kind;
        TMsgDlgButtons buttons;
        QMessageBox::StandardButton press;
        TModalResult expected;
        QMessageBox::Icon icon;
    };
    const std::vector<Case> cases = {
        {TMsgDlgType::mtConfirmation, TMsgDlgButtons::mbYesNo, QMessageBox::No, TModalResult::mrNo, QMessageBox::Question},
        {TMsgDlgType::mtConfirmation, TMsgDlgButtons::mbYesNo, QMessageBox::Yes, TModalResult::mrYes, QMessageBox::Question},
        {TMsgDlgType::mtError, TMsgDlgButtons::mbOK, QMessageBox::Ok, TModalResult::mrOk, QMessageBox::Critical},
        {TMsgDlgType::mtWarning, TMsgDlgButtons::mbOKCancel, QMessageBox::Cancel, TModalResult::mrCancel, QMessageBox::Warning},
    };
    for (const Case& c : cases) {
        QString seenText;
        QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    seenText = box->text();
                    seenIcon = box->icon();
                    box->button(c.press)->click();
                }
        });
        EXPECT_EQ(dialogs.MessageDlg("\xC3\x9C" "bertragung <b>fehlgeschlagen</b>", c.kind, c.buttons), c.expected);
        EXPECT_EQ(seenText, QString::fromUtf8("\xC3\x9C" "bertragung <b>fehlgeschlagen</b>"));
        EXPECT_EQ(seenIcon, c.icon);
    }
}
