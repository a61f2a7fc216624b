// The rules of the user-interface parts that need no widget: tooltip length, the default tray
// tooltip, the width rule of flex boxes, the geometry and colours of group boxes, the hint of a
// collapsed group and the caption rules of labels. Kept toolkit-free so they are tested directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ka::ui {

// The notification area shows at most this many characters of a tooltip.
inline constexpr std::size_t kTrayHintMaxChars = 63;
// The trace view keeps at most this many lines before adding one, each cut to this length.
inline constexpr std::size_t kTraceViewMaxLines = 500;
inline constexpr std::size_t kTraceViewMaxLineChars = 20000;

// The first maxChars characters (code points) of a UTF-8 text; a multi-byte character is never
// split.
std::string CutToCharacters(const std::string& utf8, std::size_t maxChars);

// The tooltip as the notification area shows it.
inline std::string TrayTooltip(const std::string& text) { return CutToCharacters(text, kTrayHintMaxChars); }

// The default tooltip: the application title with every "&" replaced by "and", then " v" and the
// version.
std::string TrayDefaultHint(const std::string& title, const std::string& version);

// One child of a flex box, in the order of the parent's children.
struct FlexChild {
    bool isFlexBox = false;  // only flex-box children are sized
    int flex = 1;            // weight; 0 keeps the width
    int width = 0;           // current width
};

// The widths after the width rule: with s the sum of the weights of the flex-box children (no
// change at all when s is 0), every flex-box child with a non-zero weight gets
// trunc(clientWidth * flex / s - bevelWidth) (computed
// exactly), and a flex-box child that is the last child gets the
// rest, clientWidth - (widths before it) - bevelWidth. Other children keep their widths.
std::vector<int> FlexWidths(const std::vector<FlexChild>& children, int clientWidth, int bevelWidth);

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const Rect&) const = default;
};

// Size of the group buttons' pictures.
inline constexpr int kGroupButtonSize = 13;

// The expand/collapse button of a group: vertically centred in the caption bar, from x 2 to 15;
// an empty rectangle at x 2 when the group is not expandable.
Rect GroupButtonRect(int captionSize, bool expandable);
// Where the caption text starts: 2 pixels right of the button rectangle.
inline int GroupCaptionX(const Rect& button) { return button.right + 2; }
// Top of a text of the given height centred in the caption bar.
int GroupCaptionY(int captionSize, int textHeight);

// The caption bar colour: each channel of 0xRRGGBB darker by 16, not below 0.
std::uint32_t CaptionBarColor(std::uint32_t rgb);

// The hint of a collapsed group: the non-empty row captions joined by CR LF, trimmed.
std::string JoinRowsHint(const std::vector<std::string>& captions);

// A caption written for labels that treat "&" as the mark of a shortcut key, as shown: "&&" gives
// one "&", a single "&" is dropped.
std::string PlainCaption(const std::string& caption);

// Every "&" of a title replaced by "and".
std::string ReplaceAmpersandsWithAnd(const std::string& text);

}  // namespace ka::ui
