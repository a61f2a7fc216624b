// The six panels of the setup wizard: language, terms of business, setup type, installation
// folder, network (proxy) and final. Each reads its earlier answers from the wizard's memory
// storage (SetIniFile) and writes its answers there when the user moves on (Commit).
#pragma once

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "ui/uFrameCustomPrefPanel.h"
#include "ui/uKestruneWizard.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QRadioButton;
class QScrollArea;
class QTextBrowser;
class QTimer;
class QToolButton;
class QPushButton;

namespace ka {

class TKestruneCustomHTTP;

// ---- language ---------------------------------------------------------------------------------

class TPrefPanelLangGrp : public TFrameCustomPrefPanel {
    Q_OBJECT
public:
    struct TLangEntry {
        const char* code;
        int number;  // the Windows primary language number that preselects it
    };
    // The languages in the order of their buttons.
    static const std::vector<TLangEntry>& Languages();

    TPrefPanelLangGrp(QWidget* owner, const TWizardContext& ctx);

    void SetIniFile(TKestruneUserDataStorage* storage) override;
    void LangChanged() override;
    bool Commit() override;

    // Ticks the button of the code and chooses its language; false when there is none.
    bool SelectCode(const std::string& code);
    // The code of the ticked button ("" when none).
    std::string CheckedCode() const;
    QRadioButton* Button(const std::string& code) const;

private:
    void addLanguage(const TLangEntry& entry, int primary);
    void choose(const std::string& code);

    QScrollArea* scrollBox_;
    QWidget* list_;
    std::vector<std::pair<std::string, QRadioButton*>> buttons_;
    int rows_ = 0;
};

// ---- terms of business ------------------------------------------------------------------------

class TPrefPanelLicense : public TFrameCustomPrefPanel {
    Q_OBJECT
public:
    TPrefPanelLicense(QWidget* owner, const TWizardContext& ctx);

    void LangChanged() override;
    bool Commit() override;
    // Prints the page (pages 1 to 99) after the print dialog.
    void Print();

    QTextBrowser* htmlView() const { return view_; }
    QCheckBox* chkLicense() const { return chkLicense_; }
    QToolButton* btnPrint() const { return btnPrint_; }

private:
    QTextBrowser* view_;
    QCheckBox* chkLicense_;
    QToolButton* btnPrint_;
};

// ---- setup type -------------------------------------------------------------------------------

class TPrefPanelSetupTyp : public TFrameCustomPrefPanel {
    Q_OBJECT
public:
    TPrefPanelSetupTyp(QWidget* owner, const TWizardContext& ctx);

    void SetIniFile(TKestruneUserDataStorage* storage) override;
    void LangChanged() override;
    bool Commit() override;

    QRadioButton* rbModeEasy() const { return rbModeEasy_; }
    QRadioButton* rbModeExpert() const { return rbModeExpert_; }

private:
    QRadioButton* rbModeEasy_;
    QRadioButton* rbModeExpert_;
};

// ---- installation folder ----------------------------------------------------------------------

// Whether a folder can take the program.
enum TFolderAccess : int { faReadOnly = 0, faWritable = 1, faError = 2 };
// Creates the folder with its missing parents; 2 when that fails. Then saves and deletes an empty
// "test.tmp" in it: 1; a file that cannot be created gives 0, any other failure 2. A "test.tmp"
// that is already there is left alone (another name is tried).
int FolderAccess(const std::string& path);
// "ReadOnly", "Writable", "Error".
std::string FolderAccessName(int access);

class TPrefPanelInstDir : public TFrameCustomPrefPanel {
    Q_OBJECT
public:
    TPrefPanelInstDir(QWidget* owner, const TWizardContext& ctx);

    void SetIniFile(TKestruneUserDataStorage* storage) override;
    void LangChanged() override;
    bool Commit() override;
    // The first known of: the earlier answer, the earlier installation, the program's own
    // folder when it holds the network preferences file, the built-in folder.
    std::string DefaultFolder();

    QLineEdit* editPath() const { return editPath_; }
    QCheckBox* chkAllUsers() const { return chkAllUsers_; }
    QToolButton* btnChooseDir() const { return btnChooseDir_; }

private:
    void chooseDir();

    TWizardContext ctx_;
    QLabel* labelCaption_;
    QLineEdit* editPath_;
    QToolButton* btnChooseDir_;
    QCheckBox* chkAllUsers_;
};

// ---- network ----------------------------------------------------------------------------------

class TPrefPanelProxy : public TFrameCustomPrefPanel {
    Q_OBJECT
public:
    TPrefPanelProxy(QWidget* owner, const TWizardContext& ctx);
    ~TPrefPanelProxy() override;

    void SetIniFile(TKestruneUserDataStorage* storage) override;
    void LangChanged() override;
    bool Commit() override;

    bool DetectProxy();
    bool TestConnection();
    void FindConnection();  // btnFindConnection
    void Test();            // btnTest
    bool Testing() const { return testing_; }
    bool ConnectionConfirmed() const { return confirmed_; }

    QCheckBox* chkUseIE() const { return chkUseIE_; }
    QCheckBox* chkProxy() const { return chkProxy_; }
    QWidget* panelProxy() const { return panelProxy_; }
    QLineEdit* editHost() const { return editHost_; }
    QLineEdit* editPort() const { return editPort_; }
    QLineEdit* editUser() const { return editUser_; }
    QLineEdit* editPass() const { return editPass_; }
    QPushButton* btnTest() const { return btnTest_; }
    QPushButton* btnFindConnection() const { return btnFindConnection_; }
    QProgressBar* httpProgress() const { return httpProgress_; }

private:
    void proxyClicked();
    void setTesting(bool on);
    void textReceived(const std::string& text);
    void confirmed();
    void failed(int code, const std::string& text);
    bool shown() const;

    TWizardContext ctx_;
    std::unique_ptr<TKestruneCustomHTTP> loader_;
    bool testing_ = false;
    bool confirmed_ = false;
    QCheckBox* chkUseIE_;
    QCheckBox* chkProxy_;
    QWidget* panelProxy_;
    QLabel* labelProxy_;
    QLabel* labelUser_;
    QLabel* labelPass_;
    QLineEdit* editHost_;
    QLineEdit* editPort_;
    QLineEdit* editUser_;
    QLineEdit* editPass_;
    QPushButton* btnTest_;
    QPushButton* btnFindConnection_;
    QProgressBar* httpProgress_;
    QTimer* httpProgressTimer_;
};

// ---- final ------------------------------------------------------------------------------------

class TPrefPanelFinal : public TFrameCustomPrefPanel {
    Q_OBJECT
public:
    TPrefPanelFinal(QWidget* owner, const TWizardContext& ctx);

    void SetIniFile(TKestruneUserDataStorage* storage) override;
    void LangChanged() override;
    bool Commit() override;

    QLabel* labelCongratulation() const { return labelCongratulation_; }
    QLabel* labelInstallPath() const { return labelInstallPath_; }

private:
    std::string installPath_;
    QLabel* labelCongratulation_;
    QLabel* labelInstallPath_;
};

}  // namespace ka
