#include "ui/uFrameCustomPrefPanel.h"

#include "app/uTraceList.h"
#include "settings/uLangPack.h"

namespace ka {

TFrameCustomPrefPanel::TFrameCustomPrefPanel(QWidget* parent, TKestruneLangPack* langPack)
    : QWidget(parent), langPack_(langPack) {
    resize(kDefaultWidth, kDefaultHeight);
    express_ = false;
    canContinue_ = true;
    canPrevious_ = true;
    SetInfo(QString());
}

TFrameCustomPrefPanel::~TFrameCustomPrefPanel() { UnregisterLangListener(); }

void TFrameCustomPrefPanel::SetInfo(const QString& info) {
    info_ = info;
    if (OnInfoChanged) OnInfoChanged(*this);
}

void TFrameCustomPrefPanel::SetWarning(const QString& warning) {
    warning_ = warning;
    WarningChanged();
}

void TFrameCustomPrefPanel::SetCanContinue(bool on) {
    canContinue_ = on;
    if (OnStateChanged) OnStateChanged(*this);
}

void TFrameCustomPrefPanel::SetCanPrevious(bool on) {
    canPrevious_ = on;
    if (OnStateChanged) OnStateChanged(*this);
}

void TFrameCustomPrefPanel::SetIniFile(TKestruneUserDataStorage* storage) {
    iniFile_ = storage;
    LangChanged();
}

void TFrameCustomPrefPanel::WarningChanged() {
    if (OnWarningChanged) OnWarningChanged(*this);
}

void TFrameCustomPrefPanel::LogLine(const std::string& text, const std::string& type, bool block) {
    Trace(text, type, block);
    if (type == kTraceError || type == kTraceWarning) {
        if (OnException) OnException(*this);
    }
}

std::string TFrameCustomPrefPanel::Text(const std::string& key) const {
    return langPack_ ? langPack_->GetText(key) : "ERR_LANG:" + key;
}

QString TFrameCustomPrefPanel::QText(const std::string& key) const { return QString::fromStdString(Text(key)); }

void TFrameCustomPrefPanel::RegisterLangListener() {
    if (!langPack_ || langListenerRegistered_) return;
    // The link is told apart from the links of other panels by this object's address: removing
    // it must never take away another panel's link (that panel would then be called after its
    // end).
    TNotifyLangChanged l;
    l.Data = this;
    l.Code = this;
    l.Call = [this](TKestruneLangPack& sender) { langChangedBy(sender); };
    langPack_->AddLangListener(std::move(l));
    langListenerRegistered_ = true;
}

void TFrameCustomPrefPanel::UnregisterLangListener() {
    if (!langPack_ || !langListenerRegistered_) return;
    TNotifyLangChanged l;
    l.Data = this;
    l.Code = this;
    langPack_->RemoveLangListener(l);
    langListenerRegistered_ = false;
}

void TFrameCustomPrefPanel::langChangedBy(TKestruneLangPack&) { LangChanged(); }

}  // namespace ka
