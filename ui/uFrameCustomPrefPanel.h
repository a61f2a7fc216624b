// TFrameCustomPrefPanel: the base of every panel that edits options - the pages of the setup
// wizard and the language row of the preferences. A panel carries a one-line title (Info), a
// warning, two navigation permissions and the storage it reads and writes, and tells its owner
// about changes of these through events.
//
// Typical panel:
//
//     class TMyPanel : public TFrameCustomPrefPanel {
//     public:
//         TMyPanel(QWidget* parent, TKestruneLangPack* lp) : TFrameCustomPrefPanel(parent, lp) {
//             RegisterLangListener();   // LangChanged runs after every language change
//         }
//         void LangChanged() override { SetInfo(Text("WIZARD_INFO_TITLE_...")); ... }
//         bool Commit() override { IniFile()->WriteBool(...); return true; }
//     };
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>

namespace ka {

class TKestruneLangPack;
class TKestruneUserDataStorage;

class TFrameCustomPrefPanel : public QWidget {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(TFrameCustomPrefPanel& sender)>;

    static constexpr int kDefaultWidth = 458;
    static constexpr int kDefaultHeight = 281;

    // Express false, CanContinue and CanPrevious true, Info empty. langPack (not owned) gives
    // the panel's texts; it may be null (Text() then answers "ERR_LANG:" + key).
    explicit TFrameCustomPrefPanel(QWidget* parent = nullptr, TKestruneLangPack* langPack = nullptr);
    ~TFrameCustomPrefPanel() override;

    // One-line title of the panel; setting it raises OnInfoChanged.
    const QString& Info() const { return info_; }
    void SetInfo(const QString& info);
    // A warning to show; setting it calls WarningChanged.
    const QString& Warning() const { return warning_; }
    void SetWarning(const QString& warning);
    // The wizard may go forward / back; setting either raises OnStateChanged.
    bool CanContinue() const { return canContinue_; }
    void SetCanContinue(bool on);
    bool CanPrevious() const { return canPrevious_; }
    void SetCanPrevious(bool on);
    // The panel's answers are complete enough for the express setup.
    bool Express() const { return express_; }
    void SetExpress(bool on) { express_ = on; }
    // The storage the panel reads and writes; not owned.
    TKestruneUserDataStorage* IniFile() const { return iniFile_; }
    // Stores the storage, then calls LangChanged.
    virtual void SetIniFile(TKestruneUserDataStorage* storage);

    TKestruneLangPack* LangPack() const { return langPack_; }

    TNotifyEvent OnInfoChanged;
    TNotifyEvent OnWarningChanged;
    TNotifyEvent OnStateChanged;
    // Raised by LogLine for lines of type "FEHLER" and "WARNUNG" (the wizard then offers its
    // trace buttons).
    TNotifyEvent OnException;

    // Raises OnWarningChanged.
    virtual void WarningChanged();
    // Writes the line through the global Trace; for "FEHLER" and "WARNUNG" then raises
    // OnException.
    virtual void LogLine(const std::string& text, const std::string& type = "", bool block = true);
    // Sets the panel's texts from the language pack; nothing in the base.
    virtual void LangChanged() {}
    // Stores the panel's answers into IniFile; whether the wizard may leave the panel forwards.
    virtual bool Commit() { return true; }

    // The language text of key (UTF-8 / as QString).
    std::string Text(const std::string& key) const;
    QString QText(const std::string& key) const;

    // Registers LangChanged with the language pack (once); the destructor removes it again.
    void RegisterLangListener();
    void UnregisterLangListener();
    bool LangListenerRegistered() const { return langListenerRegistered_; }

    QSize sizeHint() const override { return QSize(kDefaultWidth, kDefaultHeight); }

private:
    void langChangedBy(TKestruneLangPack& sender);

    TKestruneLangPack* langPack_ = nullptr;
    TKestruneUserDataStorage* iniFile_ = nullptr;
    QString info_;
    QString warning_;
    bool canContinue_ = true;
    bool canPrevious_ = true;
    bool express_ = false;
    bool langListenerRegistered_ = false;
};

}  // namespace ka
