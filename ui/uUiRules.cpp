#include "ui/uUiRules.h"

#include <cmath>

namespace ka::ui {

std::string CutToCharacters(const std::string& utf8, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if ((c & 0xC0) == 0x80) continue;  // continuation byte of the current character
        if (chars == maxChars) return utf8.substr(0, i);
        ++chars;
    }
    return utf8;
}

std::string ReplaceAmpersandsWithAnd(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&')
            out += "and";
        else
            out += c;
    }
    return out;
}

std::string TrayDefaultHint(const std::string& title, const std::string& version) {
    return ReplaceAmpersandsWithAnd(title) + " v" + version;
}

std::vector<int> FlexWidths(const std::vector<FlexChild>& children, int clientWidth, int bevelWidth) {
    std::vector<int> widths;
    widths.reserve(children.size());
    int sum = 0;
    for (const FlexChild& c : children) {
        widths.push_back(c.width);
        if (c.isFlexBox) sum += c.flex;
    }
    if (sum == 0) return widths;
    // Share of one weight unit = 1 / sum, computed on whole numbers so that 3 boxes of weight 1
    // in a 300-pixel row get 100 each and not 99 from a rounded third.
    int handled = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const FlexChild& c = children[i];
        if (!c.isFlexBox) continue;
        if (i + 1 == children.size())
            widths[i] = clientWidth - handled - bevelWidth;
        else if (c.flex != 0)
            widths[i] = static_cast<int>((static_cast<long long>(clientWidth) * c.flex -
                                          static_cast<long long>(bevelWidth) * sum) / sum);
        if (widths[i] < 0) widths[i] = 0;
        handled += widths[i];
    }
    return widths;
}

Rect GroupButtonRect(int captionSize, bool expandable) {
    Rect r;
    // Rounded half to even, as the program always did.
    r.top = static_cast<int>(std::nearbyint(captionSize / 2.0 - kGroupButtonSize / 2.0));
    r.bottom = r.top + kGroupButtonSize;
    r.left = 2;
    r.right = expandable ? 2 + kGroupButtonSize : 2;
    return r;
}

int GroupCaptionY(int captionSize, int textHeight) {
    return static_cast<int>(std::nearbyint(captionSize / 2.0 - textHeight / 2.0));
}

std::uint32_t CaptionBarColor(std::uint32_t rgb) {
    std::uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int channel = static_cast<int>((rgb >> shift) & 0xFF) - 16;
        out |= static_cast<std::uint32_t>(channel < 0 ? 0 : channel) << shift;
    }
    return out;
}

namespace {
bool isSpace(char c) { return static_cast<unsigned char>(c) <= 0x20; }
}  // namespace

std::string JoinRowsHint(const std::vector<std::string>& captions) {
    std::string out;
    for (const std::string& c : captions) {
        if (c.empty()) continue;
        if (!out.empty()) out += "\r\n";
        out += c;
    }
    std::size_t b = 0, e = out.size();
    while (b < e && isSpace(out[b])) ++b;
    while (e > b && isSpace(out[e - 1])) --e;
    return out.substr(b, e - b);
}

std::string PlainCaption(const std::string& caption) {
    std::string out;
    out.reserve(caption.size());
    for (std::size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] != '&') {
            out += caption[i];
        } else if (i + 1 < caption.size() && caption[i + 1] == '&') {
            out += '&';
            ++i;
        }
    }
    return out;
}

}  // namespace ka::ui
