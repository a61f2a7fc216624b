#include <gtest/gtest.h>

#include "ui/IMessageDialogs.h"
#include "ui/uUiRules.h"

using namespace ka;
using namespace ka::ui;

TEST(UiRules, TooltipIsCutTo63CharactersWithoutSplittingCharacters) {
    EXPECT_EQ(TrayTooltip(std::string(63, 'a')), std::string(63, 'a'));
    EXPECT_EQ(TrayTooltip(std::string(64, 'a')), std::string(63, 'a'));
    EXPECT_EQ(TrayTooltip(""), "");
    // 70 two-byte characters: 63 characters remain, 126 bytes, no broken sequence.
    std::string umlauts;
    for (int i = 0; i < 70; ++i) umlauts += "\xC3\xA4";
    EXPECT_EQ(TrayTooltip(umlauts), umlauts.substr(0, 126));
    // A four-byte character right at the limit stays whole.
    const std::string s = std::string(62, 'x') + "\xF0\x9F\x94\x91" + "tail";
    EXPECT_EQ(TrayTooltip(s), std::string(62, 'x') + "\xF0\x9F\x94\x91");
}

TEST(UiRules, DefaultTrayHintSpellsOutAmpersands) {
    EXPECT_EQ(TrayDefaultHint("KA Login", "3.2.0.0"), "KA Login v3.2.0.0");
    EXPECT_EQ(TrayDefaultHint("Velmora & Zandrel & Co", "1.0.0.7"), "Velmora and Zandrel and Co v1.0.0.7");
}

struct FlexCase {
    const char* name;
    std::vector<FlexChild> children;
    int clientWidth;
    int bevel;
    std::vector<int> expected;
};

TEST(UiRules, FlexWidthRule) {
    const FlexChild box1{true, 1, 10}, box2{true, 2, 10}, box0{true, 0, 33}, other{false, 0, 50};
    const std::vector<FlexCase> cases = {
        {"1-2-1 in 400", {box1, box2, box1}, 400, 0, {100, 200, 100}},
        {"1-2-1 in 401: last takes the rest", {box1, box2, box1}, 401, 0, {100, 200, 101}},
        {"two halves", {box1, box1}, 300, 0, {150, 150}},
        {"thirds of 300 are whole", {box1, box1, box1}, 300, 0, {100, 100, 100}},
        {"bevel narrows all, last takes rest", {box1, box1}, 400, 1, {199, 200}},
        {"weight 0 keeps its width", {box1, box0, box1}, 400, 0, {200, 33, 167}},
        {"last child not a flex box: no rest rule", {box1, box1, other}, 400, 0, {200, 200, 50}},
        {"no weights: nothing changes", {box0, other}, 400, 0, {33, 50}},
        {"narrow row never gives negative widths", {box1, box1}, 1, 2, {0, 0}},
    };
    for (const FlexCase& c : cases) EXPECT_EQ(FlexWidths(c.children, c.clientWidth, c.bevel), c.expected) << c.name;
}

TEST(UiRules, GroupButtonAndCaptionGeometry) {
    // Default caption bar of 17 pixels: button from (2,2) to (15,15), caption at x 17.
    EXPECT_EQ(GroupButtonRect(17, true), (Rect{2, 2, 15, 15}));
    EXPECT_EQ(GroupCaptionX(GroupButtonRect(17, true)), 17);
    // Not expandable: no button, the caption starts at x 4.
    EXPECT_EQ(GroupButtonRect(17, false).right, 2);
    EXPECT_EQ(GroupCaptionX(GroupButtonRect(17, false)), 4);
    // Halves are rounded to even: 18 -> 2.5 -> 2, 20 -> 3.5 -> 4.
    EXPECT_EQ(GroupButtonRect(18, true).top, 2);
    EXPECT_EQ(GroupButtonRect(20, true).top, 4);
    EXPECT_TRUE(GroupButtonRect(17, true).contains(2, 2));
    EXPECT_FALSE(GroupButtonRect(17, true).contains(15, 15));
}

TEST(UiRules, CaptionBarIsDarkerBy16PerChannelNeverBelowZero) {
    EXPECT_EQ(CaptionBarColor(0xF0F0F0u), 0xE0E0E0u);
    EXPECT_EQ(CaptionBarColor(0x0C338Eu), 0x00237Eu);  // red channel 12 stays at 0, no borrow
    EXPECT_EQ(CaptionBarColor(0x000000u), 0x000000u);
}

TEST(UiRules, RowsHintJoinsNonEmptyCaptions) {
    EXPECT_EQ(JoinRowsHint({"Proxy", "User"}), "Proxy\r\nUser");
    EXPECT_EQ(JoinRowsHint({"", "Proxy", "", "User", ""}), "Proxy\r\nUser");
    EXPECT_EQ(JoinRowsHint({" Proxy ", "User  "}), "Proxy \r\nUser");
    EXPECT_EQ(JoinRowsHint({}), "");
}

TEST(UiRules, PlainCaptionShowsDoubledAmpersandsOnce) {
    EXPECT_EQ(PlainCaption("Velmora && Co"), "Velmora & Co");
    EXPECT_EQ(PlainCaption("&Open"), "Open");
    EXPECT_EQ(PlainCaption("a&&&b"), "a&b");
    EXPECT_EQ(PlainCaption("trailing&"), "trailing");
}

TEST(MessageDialogs, GlobalHelperUsesTheInstalledDialogsAndScopeRestores) {
    EXPECT_EQ(MessageDlg("nobody listens"), TModalResult::mrNone);
    TRecordingMessageDialogs rec;
    rec.answers.push_back(TModalResult::mrNo);
    {
        TMessageDialogsScope scope(&rec);
        EXPECT_EQ(MessageDlg("Delete?", TMsgDlgType::mtConfirmation, TMsgDlgButtons::mbYesNo), TModalResult::mrNo);
        EXPECT_EQ(MessageDlg("Again?", TMsgDlgType::mtConfirmation, TMsgDlgButtons::mbYesNo), TModalResult::mrYes);
        EXPECT_EQ(MessageDlg("\xC3\x9C" "bersicht"), TModalResult::mrOk);
    }
    EXPECT_EQ(GetMessageDialogs(), nullptr);
    ASSERT_EQ(rec.shown.size(), 3u);
    EXPECT_EQ(rec.shown[0].kind, TMsgDlgType::mtConfirmation);
    EXPECT_EQ(rec.shown[2].text, "\xC3\x9C" "bersicht");
    EXPECT_EQ(rec.shown[2].buttons, TMsgDlgButtons::mbOK);
}
