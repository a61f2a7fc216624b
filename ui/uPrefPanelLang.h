// The language row of the preferences (TPrefPanelLang) and the combo box that lists the
// languages with their flags (TListBoxSprache).
#pragma once

#include <QByteArray>
#include <QComboBox>
#include <QPixmap>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/uFrameCustomPrefPanel.h"

class QPainter;

namespace ka {

class TGroupRowWide;

// An owner-drawn combo box of items "display name (CODE)": each item shows the flag of its code
// and the display name. The flags are the SVG pictures "BMP_LANG_<code>" of the resources,
// rendered at 16 x 11 for the pixel ratio of the screen.
class TListBoxSprache : public QComboBox {
    Q_OBJECT
public:
    // The codes whose flags are loaded, in this order.
    static constexpr const char* kFlagCodes = "BG,RS,CZ,DE,DK,ES,FI,FR,GB,GR,HR,HU,IT,LT,NL,NO,PL,PT,RO,RU,SE,SI,SK,TR";
    static constexpr int kFlagWidth = 16;
    static constexpr int kFlagHeight = 11;
    // Where the display name starts, right of the flag.
    static constexpr int kTextIndent = 30;

    // Where the flag pictures come from: the bytes of a resource, or nothing.
    using FlagSource = std::function<std::optional<std::string>(const std::string& name)>;

    // source defaults to the resources embedded in the program.
    explicit TListBoxSprache(QWidget* parent = nullptr, FlagSource source = {});

    // Whether a flag was loaded for the code; the codes that have one.
    bool HasFlag(const QString& code) const { return flags_.count(code) != 0; }
    std::vector<QString> FlagCodes() const;
    // The flag of the code at the pixel ratio (a null pixmap when there is none).
    QPixmap Flag(const QString& code, qreal devicePixelRatio) const;

    // Draws one item into rect r.
    void DrawItem(QPainter& p, const QRect& r, const QString& text, bool selected) const;
    // The fixed height of every item.
    int ItemHeight() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    struct FlagEntry {
        QByteArray svg;
        mutable std::vector<std::pair<qreal, QPixmap>> rendered;  // one per pixel ratio seen
    };
    std::map<QString, FlagEntry> flags_;
};

// The language row: one row "Language" with the combo box. Choosing a language switches the
// language pack at once and stores "LANGUAGE" at once (not when the preferences are saved).
class TPrefPanelLang : public TFrameCustomPrefPanel {
    Q_OBJECT
public:
    // The user data storage in force (may be empty or answer null: then IniFile is used).
    using StorageAccess = std::function<TKestruneUserDataStorage*()>;

    static constexpr int kWidth = 435;
    static constexpr int kHeight = 22;
    static constexpr int kCaptionWidth = 200;
    static constexpr int kComboWidth = 251;

    TPrefPanelLang(QWidget* parent, TKestruneLangPack* langPack, StorageAccess userStorage = {},
                   TListBoxSprache::FlagSource flags = {});

    // Selects the first item whose text contains "(" + code + ")"; none: the selection stays.
    void SelectCode(const std::string& code);
    // Takes the code of the selected item, switches the language pack to it and stores
    // "LANGUAGE". A language the pack cannot switch to throws (ELangPackError) and stores nothing.
    void SelectLanguage();
    // The user picked an item: SelectLanguage; a failure is traced (the pack has shown its message)
    // and the selection goes back to the language in force.
    void Choose(int index);

    // The base's work, then SelectLanguage.
    void SetIniFile(TKestruneUserDataStorage* storage) override;
    // Info = "WIZARD_INFO_TITLE_LANG", row caption = "PREF_ROW_LANGUAGE".
    void LangChanged() override;

    TListBoxSprache* ListBoxSprache() const { return listBoxSprache_; }
    TGroupRowWide* grSprache() const { return grSprache_; }
    // The code of the selected item ("" when none).
    std::string SelectedCode() const;

    QSize sizeHint() const override { return QSize(kWidth, kHeight); }

private:
    TKestruneUserDataStorage* currentStorage() const;

    StorageAccess userStorage_;
    TGroupRowWide* grSprache_;
    TListBoxSprache* listBoxSprache_;
};

// The code of an item text "name (CODE)": the text between the first "(" and the next ")".
std::string LangCodeOfItem(const std::string& text);

}  // namespace ka
