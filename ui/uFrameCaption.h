// TFrameCaption: the header band of the main window with the logo, company name, window title,
// user information and version.
#pragma once

#include <QFrame>
#include <QPixmap>
#include <functional>
#include <string>

class QLabel;

namespace ka {

class TFrameCaption : public QFrame {
    Q_OBJECT
public:
    // The language text of a key (TKestruneLangPack::GetText), for the word "VERSION".
    using TextLookup = std::function<std::string(const std::string& key)>;

    explicit TFrameCaption(QWidget* parent = nullptr, TextLookup getText = {});

    void SetTextLookup(TextLookup getText) { getText_ = std::move(getText); }

    // The company name.
    void SetCompany(const std::string& text);
    // The window title, written as a caption in which "&&" stands for one "&" (as the main
    // window hands it over: the application title with every "&" doubled).
    void SetTitle(const std::string& text);
    // The user label shows " " + text.
    void SetUserInfo(const std::string& text);
    // Remembers text; the version label shows " " + the language text "VERSION" + " " + text.
    void SetVersion(const std::string& text);
    // After a language change: SetVersion with the remembered text.
    void RefreshTexts();

    // The texts as shown.
    QString CompanyText() const;
    QString TitleText() const;
    QString UserText() const;
    QString VersionText() const;

    // The band's colour.
    static QColor BandColor() { return QColor(12, 51, 142); }

    QSize sizeHint() const override { return QSize(793, 48); }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void placeLabels();

    TextLookup getText_;
    std::string version_;
    QLabel* logo_;
    QLabel* labelCompany_;
    QLabel* labelTitle_;
    QLabel* labelUser_;
    QLabel* labelVersion_;
};

}  // namespace ka
