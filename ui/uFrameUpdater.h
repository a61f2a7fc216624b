// The "Info" page: the updater frame with the maker's address, the registration data, the update
// list (owner-drawn, local and server versions, state pictures), the transfer panel with its
// progress and the start and stop buttons. The update cycle itself is TUpdaterFlow
// (update/uUpdaterFlow.h); this frame shows it and hands it the user's clicks.
#pragma once

#include <QListWidget>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/uFormParts.h"
#include "update/uUpdaterFlow.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace ka {

class TGroupCtrlWide;
class TFlexBox;

// The four state pictures of the list ("BMP_LOAD", "BMP_DONE", "BMP_BROKEN", "BMP_DUMP"), made
// once per program with a transparent background. A null pixmap for any other name.
QPixmap UpdateStatePicture(const QString& name);

// The owner-drawn list of update items: fixed item height, no border.
class TUpdateListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TUpdateListBox(QWidget* parent = nullptr);

    int PosRowCurrent() const { return posRowCurrent_; }
    int PosRowServer() const { return posRowServer_; }
    void SetPosRowCurrent(int x);
    void SetPosRowServer(int x);

    // The entries are the items of list (not owned); Sync() after the list changed.
    void SetList(TKestruneUpdateList* list);
    TKestruneUpdateList* List() const { return list_; }
    void Sync();

    // How an entry is drawn (the rules of the list, later ones win).
    struct EntryLook {
        QColor color;
        bool bold = false;
        QString picture;  // state picture name, empty for none
        QString name, local, server;
    };
    EntryLook Look(int index, bool selected) const;
    // Draws entry index into rect.
    void DrawEntry(QPainter& p, int index, const QRect& rect, bool selected) const;

    static constexpr int kItemHeight = 18;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    TKestruneUpdateList* list_ = nullptr;
    int posRowCurrent_ = 200;
    int posRowServer_ = 320;
};

// The updater frame TFrameUpdater.
class TFrameUpdater : public QWidget {
    Q_OBJECT
public:
    // env: what the update cycle needs (update/uUpdaterFlow.h); its GetText and Storage also fill
    // the texts and the registration memo.
    TFrameUpdater(QWidget* parent, TUpdaterEnv env, const std::string& version);
    ~TFrameUpdater() override;

    TUpdaterFlow& Flow() { return *flow_; }

    // Language change: rebuilds the update list as at creation, sets every text, refills the
    // registration memo.
    void RefreshTexts();
    // The registration memo from the options "CUSTOMER_NUMBER", "CUSTOMER_NAME", "ANWENDER",
    // "USERINFO" and "BID".
    void FillRegistration();
    // Places the server column between the local label and the right edge and tells the list.
    void UpdateColumns();
    // Opens the homepage or the mail address (the language texts "URL_HOMEPAGE", "URL_EMAIL"; the
    // maker's built-in web address when the text is empty).
    void OpenHomepage();
    void OpenEmail();
    // Replaces how an address is opened (default: the desktop's handler).
    std::function<void(const std::string& url)> OpenUrl;

    // Parts, for the main window and tests.
    QPushButton* StartButton() const { return btnUpdate_; }
    QPushButton* StopButton() const { return btnAbort_; }
    QWidget* TransferPanel() const { return pnlTransfer_; }
    QLabel* SizeLabel() const { return lblSize_; }
    QProgressBar* ProgressBar() const { return progress_; }
    QPlainTextEdit* RegisterMemo() const { return memoRegister_; }
    TUpdateListBox* ListBox() const { return listBox_; }
    TGroupCtrlWide* AddressGroup() const { return gcAddress_; }
    TGroupCtrlWide* RegisterGroup() const { return gcRegister_; }
    TGroupCtrlWide* UpdateGroup() const { return gcUpdate_; }
    QLabel* HomepageLink() const { return lblHomepage_; }
    QLabel* EmailLink() const { return lblEmail_; }
    QLabel* ServerLabel() const { return lblServer_; }
    QLabel* LocalLabel() const { return lblLocal_; }
    QWidget* HeaderRow() const { return pnlHeader_; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void build();
    void viewChanged();
    void placeTransferPanel();
    std::string text(const std::string& key) const;
    void openLink(const std::string& key);

    std::unique_ptr<TUpdaterFlow> flow_;
    std::function<std::string(const std::string&)> getText_;
    std::function<TKestruneUserDataStorage*()> storage_;

    TFlexBox* pnlTop_ = nullptr;
    TGroupCtrlWide* gcAddress_ = nullptr;
    TGroupCtrlWide* gcRegister_ = nullptr;
    TGroupCtrlWide* gcUpdate_ = nullptr;
    QLabel* lblCompany_ = nullptr;
    QLabel* lblStreet_ = nullptr;
    QLabel* lblCity_ = nullptr;
    class TGroupRow* rowTel_ = nullptr;
    class TGroupRow* rowFax_ = nullptr;
    class TGroupRow* rowWeb_ = nullptr;
    class TGroupRow* rowMail_ = nullptr;
    QLineEdit* edTel_ = nullptr;
    QLineEdit* edFax_ = nullptr;
    QLabel* lblHomepage_ = nullptr;
    QLabel* lblEmail_ = nullptr;
    QPlainTextEdit* memoRegister_ = nullptr;
    QWidget* pnlUpdate_ = nullptr;
    QWidget* pnlHeader_ = nullptr;
    QLabel* lblItem_ = nullptr;
    QLabel* lblLocal_ = nullptr;
    QLabel* lblServer_ = nullptr;
    TUpdateListBox* listBox_ = nullptr;
    QWidget* pnlTransfer_ = nullptr;
    QLabel* imgRequesting_ = nullptr;
    QLabel* imgReceiving_ = nullptr;
    QLabel* lblSize_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QWidget* pnlStart_ = nullptr;
    QWidget* pnlStop_ = nullptr;
    QPushButton* btnUpdate_ = nullptr;
    QPushButton* btnAbort_ = nullptr;
};

// The progress text of the transfer panel: "%.1f / %.1f kb" of the bytes / 1024.
std::string TransferSizeText(std::int64_t pos, std::int64_t max);

// How the main window creates the updater frame on its "Info" page. createLoader makes the
// loaders of the update (the concrete TKestruneHTTP on the loop, of the engine asked for).
using TUpdaterLoaderFactory = std::function<std::unique_ptr<TKestruneCustomHTTP>(EventLoop& loop, bool useIE)>;
FormParts::PageFactory<IUpdaterFrame> UpdaterFrameFactory(TUpdaterLoaderFactory createLoader);

}  // namespace ka
