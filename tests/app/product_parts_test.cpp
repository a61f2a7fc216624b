// The real pieces as the program registers them.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>

#include "app/uProductParts.h"
#include "login/uLoginShell.h"
#include "ui/uDmKestruneTray.h"

using namespace ka;

namespace {

TEST(ProductParts, EveryPieceOfTheLoginIsRegistered) {
    FormParts parts;
    AddProductParts(parts);
    EXPECT_TRUE(parts.loginController);
    EXPECT_TRUE(parts.loginDialog);
    EXPECT_TRUE(parts.shell);
    EXPECT_TRUE(parts.tray);
    EXPECT_TRUE(parts.caption);
    EXPECT_TRUE(parts.traceView);
    EXPECT_TRUE(parts.installer);
    EXPECT_NE(parts.dialogs, nullptr);
    TPartContext ctx;
    EXPECT_NE(dynamic_cast<TSystemLoginShell*>(parts.shell(ctx).get()), nullptr);
}

TEST(ProductParts, TrayMenuItemsStayUsableAfterTheyWereAdded) {
    static int argc = 1;
    static char name[] = "product_parts_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
    TDmTray::SetTrayAreaProbe([] { return true; });
    FormParts parts;
    AddProductParts(parts);
    TPartContext ctx;
    auto tray = parts.tray(ctx);
    bool enabled = true;
    int clicks = 0;
    std::vector<TTrayMenuItem> items(3);
    items[0].name = "menuOeffnen";
    items[0].isDefault = true;
    items[0].caption = [] { return std::string("Open"); };
    items[0].enabled = [&] { return enabled; };
    items[0].onClick = [&] { ++clicks; };
    items[1].name = "-";
    items[1].separator = true;
    items[2].name = "menuBeenden";
    items[2].caption = [] { return std::string("Quit"); };
    tray->AddMenuItems(items);
    enabled = false;
    tray->RefreshMenu();  // the busy state changes the items later on

    QMenu* menu = nullptr;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* m = qobject_cast<QMenu*>(w); m && m->findChild<QAction*>("menuOeffnen")) menu = m;
    ASSERT_NE(menu, nullptr);
    QAction* open = menu->findChild<QAction*>("menuOeffnen");
    EXPECT_EQ(open->text(), "Open");
    EXPECT_FALSE(open->isEnabled());
    EXPECT_EQ(menu->defaultAction(), open);
    open->setEnabled(true);
    open->trigger();
    EXPECT_EQ(clicks, 1);
    tray.reset();
    TDmTray::SetTrayAreaProbe({});
}

}  // namespace
