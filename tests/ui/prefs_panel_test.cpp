// The panel base, the language row and the flag combo box, on the offscreen platform.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <map>
#include <memory>

#include "app/uTraceList.h"
#include "settings/uKestruneUserDataStorage.h"
#include "settings/uLangPack.h"
#include "ui/uFrameCustomPrefPanel.h"
#include "ui/uLayoutCtrls.h"
#include "ui/uPrefPanelLang.h"

namespace ka {
namespace {

// A panel that counts its LangChanged calls.
class TCountingPanel : public TFrameCustomPrefPanel {
public:
    using TFrameCustomPrefPanel::TFrameCustomPrefPanel;
    void LangChanged() override { ++langChanged; }
    int langChanged = 0;
};

TEST(PrefPanelBase, DefaultsAndEvents) {
    TCountingPanel panel;
    EXPECT_FALSE(panel.Express());
    EXPECT_TRUE(panel.CanContinue());
    EXPECT_TRUE(panel.CanPrevious());
    EXPECT_TRUE(panel.Info().isEmpty());
    EXPECT_EQ(panel.size(), QSize(458, 281));

    int info = 0, warning = 0, state = 0;
    panel.OnInfoChanged = [&](TFrameCustomPrefPanel&) { ++info; };
    panel.OnWarningChanged = [&](TFrameCustomPrefPanel&) { ++warning; };
    panel.OnStateChanged = [&](TFrameCustomPrefPanel&) { ++state; };
    panel.SetInfo("Title");
    panel.SetWarning("Careful");
    panel.SetCanContinue(false);
    panel.SetCanPrevious(false);
    EXPECT_EQ(info, 1);
    EXPECT_EQ(warning, 1);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(panel.Info(), "Title");
    EXPECT_EQ(panel.Warning(), "Careful");
    EXPECT_FALSE(panel.CanContinue());
}

TEST(PrefPanelBase, SettingTheStorageAlwaysCallsLangChanged) {
    TCountingPanel panel;
    TKestruneUserDataStorageMem mem;
    panel.SetIniFile(&mem);
    panel.SetIniFile(&mem);
    panel.SetIniFile(nullptr);
    EXPECT_EQ(panel.langChanged, 3);
    EXPECT_EQ(panel.IniFile(), nullptr);
}

TEST(PrefPanelBase, OnlyErrorsAndWarningsRaiseOnException) {
    TTraceList list;
    TTraceList* saved = TraceList;
    TraceList = &list;
    struct Case {
        const char* type;
        bool raises;
    } cases[] = {{"", false}, {"HINWEIS", false}, {"WARNUNG", true}, {"FEHLER", true}};
    for (const Case& c : cases) {
        TCountingPanel panel;
        int raised = 0;
        panel.OnException = [&](TFrameCustomPrefPanel&) { ++raised; };
        panel.LogLine("line of type " + std::string(c.type), c.type, false);
        EXPECT_EQ(raised, c.raises ? 1 : 0) << c.type;
    }
    TraceList = saved;
    ASSERT_EQ(list.Count(), 4u);
    EXPECT_NE(list[2].find("line of type WARNUNG"), std::string::npos);
}

TEST(PrefPanelBase, EachPanelRemovesOnlyItsOwnLanguageListener) {
    TKestruneLangPack lp;
    auto a = std::make_unique<TCountingPanel>(nullptr, &lp);
    auto b = std::make_unique<TCountingPanel>(nullptr, &lp);
    a->RegisterLangListener();
    b->RegisterLangListener();
    a->RegisterLangListener();  // once only
    EXPECT_EQ(lp.ListenerCount(), 2);
    a.reset();  // must not take b's link with it
    EXPECT_EQ(lp.ListenerCount(), 1);
    lp.SetLang("DE");
    EXPECT_EQ(b->langChanged, 1);
    b.reset();
    EXPECT_EQ(lp.ListenerCount(), 0);
    lp.SetLang("GB");  // nobody left to call
}

// ---- the language row -----------------------------------------------------------------------

int indexOfCode(TPrefPanelLang& panel, const std::string& code) {
    return panel.ListBoxSprache()->findText(QString::fromStdString("(" + code + ")"), Qt::MatchContains);
}

TEST(PrefPanelLang, ChoosingGermanSwitchesThePackAndStoresTheCode) {
    TKestruneLangPack lp;
    TKestruneUserDataStorageMem storage;
    TPrefPanelLang panel(nullptr, &lp, [&] { return &storage; });
    EXPECT_EQ(panel.ListBoxSprache()->count(), lp.Langs().Count());
    const int de = indexOfCode(panel, "DE");
    ASSERT_GE(de, 0);
    EXPECT_EQ(panel.ListBoxSprache()->itemText(de), "Deutschland (DE)");
    EXPECT_EQ(panel.ListBoxSprache()->currentIndex(), indexOfCode(panel, "GB"));  // the default

    panel.Choose(de);
    EXPECT_EQ(lp.Lang(), "DE");
    EXPECT_EQ(storage.ReadString("LANGUAGE", ""), "DE");
    EXPECT_EQ(panel.grSprache()->Caption().toStdString(), lp.GetText("PREF_ROW_LANGUAGE"));
    EXPECT_EQ(panel.Info().toStdString(), lp.GetText("WIZARD_INFO_TITLE_LANG"));
}

TEST(PrefPanelLang, StoredLanguageIsSelectedAndAnUnknownOneKeepsItemZero) {
    TKestruneLangPack lp;
    struct Case {
        const char* stored;
        int expected;  // -1: item 0
        const char* code;
    } cases[] = {{"SE", 1, "SE"}, {"YU", -1, ""}, {"", -1, ""}};
    for (const Case& c : cases) {
        TKestruneUserDataStorageMem storage;
        if (*c.stored) storage.WriteString("LANGUAGE", c.stored);
        TPrefPanelLang panel(nullptr, &lp, [&] { return &storage; });
        const int expected = c.expected < 0 ? (*c.stored ? 0 : indexOfCode(panel, "GB")) : indexOfCode(panel, c.code);
        EXPECT_EQ(panel.ListBoxSprache()->currentIndex(), expected) << c.stored;
    }
}

TEST(PrefPanelLang, AnAliasSelectsTheLanguageThePackTook) {
    // A list item "(YU)" makes the pack switch to RS; the row follows the pack.
    std::map<std::string, std::string> res = {
        {"TXT_LANG_LIST", "GB=Great Britain\r\nYU=Jugoslavija\r\nRS=Srbija\r\n"},
        {"TXT_LANG_GB", "1.0\r\nPREF_ROW_LANGUAGE=Language\r\n"},
        {"TXT_LANG_RS", "1.0\r\nPREF_ROW_LANGUAGE=Jezik\r\n"},
    };
    TKestruneLangPack lp([&](const std::string& n) -> std::optional<std::string> {
        auto it = res.find(n);
        if (it == res.end()) return std::nullopt;
        return it->second;
    });
    TKestruneUserDataStorageMem storage;
    TPrefPanelLang panel(nullptr, &lp, [&] { return &storage; });
    panel.Choose(1);
    EXPECT_EQ(lp.Lang(), "RS");
    EXPECT_EQ(panel.SelectedCode(), "RS");
    EXPECT_FALSE(storage.ValueExists("LANGUAGE"));
    EXPECT_EQ(panel.grSprache()->Caption(), "Jezik");
}

TEST(PrefPanelLang, ALanguageWithoutPackKeepsTheOldOneAndStoresNothing) {
    std::map<std::string, std::string> res = {
        {"TXT_LANG_LIST", "GB=Great Britain\r\nXX=Nowhere\r\n"},
        {"TXT_LANG_GB", "1.0\r\nPREF_ROW_LANGUAGE=Language\r\n"},
    };
    TKestruneLangPack lp([&](const std::string& n) -> std::optional<std::string> {
        auto it = res.find(n);
        if (it == res.end()) return std::nullopt;
        return it->second;
    });
    int boxes = 0;
    lp.OnMessageBox = [&](const std::string&) { ++boxes; };
    TKestruneUserDataStorageMem storage;
    TPrefPanelLang panel(nullptr, &lp, [&] { return &storage; });
    int exceptions = 0;
    panel.OnException = [&](TFrameCustomPrefPanel&) { ++exceptions; };

    panel.ListBoxSprache()->setCurrentIndex(1);
    EXPECT_THROW(panel.SelectLanguage(), ELangPackError);  // the caller learns of it

    panel.Choose(1);  // the user's choice: traced, the row goes back
    EXPECT_EQ(lp.Lang(), "GB");
    EXPECT_EQ(panel.SelectedCode(), "GB");
    EXPECT_FALSE(storage.ValueExists("LANGUAGE"));
    EXPECT_EQ(boxes, 2);
    EXPECT_EQ(exceptions, 1);
}

TEST(PrefPanelLang, SettingTheStorageSelectsTheLanguageOfTheRow) {
    TKestruneLangPack lp;
    TKestruneUserDataStorageMem storage;
    storage.WriteString("LANGUAGE", "FR");
    TPrefPanelLang panel(nullptr, &lp, [&] { return &storage; });
    EXPECT_EQ(lp.Lang(), "GB");  // creating the row switches nothing
    panel.SetIniFile(&storage);
    EXPECT_EQ(lp.Lang(), "FR");
}

// ---- the flags -------------------------------------------------------------------------------

TEST(ListBoxSprache, LoadsEveryFlagAndRendersItAtThePixelRatio) {
    TListBoxSprache box;
    EXPECT_EQ(box.FlagCodes().size(), 24u);
    EXPECT_FALSE(box.HasFlag("BA"));  // in the resources, named by no code
    for (qreal dpr : {1.0, 2.0, 1.5}) {
        QPixmap pm = box.Flag("DE", dpr);
        ASSERT_FALSE(pm.isNull());
        EXPECT_EQ(pm.size(), QSize(qRound(16 * dpr), qRound(11 * dpr))) << dpr;
        EXPECT_EQ(pm.devicePixelRatio(), dpr);
    }
    // The German flag: black above, gold below.
    QImage img = box.Flag("DE", 2.0).toImage();
    EXPECT_LT(qGray(img.pixel(16, 1)), 60);
    EXPECT_GT(qRed(img.pixel(16, 20)), 180);
}

TEST(ListBoxSprache, MissingOrBrokenPicturesOnlyLeaveTheFlagOut) {
    TListBoxSprache box(nullptr, [](const std::string& name) -> std::optional<std::string> {
        if (name == "BMP_LANG_DE")
            return std::string("<svg xmlns='http://www.w3.org/2000/svg' width='16' height='11'>"
                               "<rect width='16' height='11' fill='#000'/></svg>");
        if (name == "BMP_LANG_FR") return std::string("not a picture");
        return std::nullopt;
    });
    EXPECT_TRUE(box.HasFlag("DE"));
    EXPECT_FALSE(box.HasFlag("FR"));
    EXPECT_TRUE(box.Flag("FR", 1.0).isNull());

    // An item without a flag still shows its name, indented past the flag's place.
    box.addItem("France (FR)");
    QImage img(200, 20, QImage::Format_ARGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        box.DrawItem(p, QRect(0, 0, 200, 20), "France (FR)", false);
    }
    bool inkLeft = false, inkRight = false;
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 28; ++x) inkLeft |= qGray(img.pixel(x, y)) < 128;
        for (int x = 30; x < 200; ++x) inkRight |= qGray(img.pixel(x, y)) < 128;
    }
    EXPECT_FALSE(inkLeft);
    EXPECT_TRUE(inkRight);
}

TEST(ListBoxSprache, DrawsTheFlagLeftOfTheName) {
    TListBoxSprache box;
    QImage img(200, 20, QImage::Format_ARGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        box.DrawItem(p, QRect(0, 0, 200, 20), "Deutschland (DE)", false);
    }
    // The black band of the flag, inside its white frame.
    const int top = 1 + (18 - 11) / 2;
    EXPECT_LT(qGray(img.pixel(8, top + 1)), 60);
    EXPECT_EQ(img.pixel(1, top - 1), QColor(Qt::white).rgb());
}

}  // namespace
}  // namespace ka
