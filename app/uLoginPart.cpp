#include "app/uLoginPart.h"

#include <QApplication>
#include <QCursor>
#include <stdexcept>

namespace ka {

TModalResult TFormDialogsForLogin::MessageDlg(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons) {
    TDlgKind k = TDlgKind::Confirmation;
    switch (kind) {
        case TMsgDlgType::mtWarning: k = TDlgKind::Warning; break;
        case TMsgDlgType::mtError: k = TDlgKind::Error; break;
        case TMsgDlgType::mtInformation: k = TDlgKind::Information; break;
        case TMsgDlgType::mtConfirmation: break;
    }
    TDlgButtons b = TDlgButtons::YesNo;
    switch (buttons) {
        case TMsgDlgButtons::mbOK: b = TDlgButtons::Ok; break;
        case TMsgDlgButtons::mbOKCancel: b = TDlgButtons::OkCancel; break;
        case TMsgDlgButtons::mbYesNo: break;
    }
    return static_cast<TModalResult>(static_cast<int>(dialogs_.MessageDlg(text, k, b)));
}

TLoginPart::TLoginPart(const TPartContext& ctx, TLoaderFactory factory) : ctx_(ctx), baseUrl_(ctx.baseUrl) {
    if (!ctx_.loop || !ctx_.mainWindow || !ctx_.langPack)
        throw std::invalid_argument("the login needs the event loop, the main window and the language pack");
    if (ctx_.dialogs) dialogs_ = std::make_unique<TFormDialogsForLogin>(*ctx_.dialogs);

    start_ = std::make_unique<TKestruneStart>(*ctx_.loop, static_cast<ILoginHost&>(*this), *ctx_.langPack, std::move(factory));
    start_->Shell = ctx_.shell;
    start_->Dialogs = dialogs_.get();
    start_->LoginDialog = ctx_.loginDialog;
    // The window connects its handlers after the piece was made: look them up at every event.
    start_->OnTrace = [this](const std::string& t, const std::string& k, bool b) {
        if (OnTrace) OnTrace(t, k, b);
    };
    start_->OnTrayStatus = [this](TKestruneStart*, const std::string& hint, int index) {
        if (OnTrayStatus) OnTrayStatus(hint, index);
    };
    start_->OnBusy = [this](bool busy) {
        if (OnBusy) OnBusy(busy);
    };
    start_->OnHint = [this](const std::string& caption, const std::string& text) {
        if (OnHint) OnHint(caption, text);
    };
    start_->OnIconValue = [this](const std::string& value) {
        if (OnIconValue) OnIconValue(value);
    };
    start_->OnUpdate = [this](TKestruneStart*) {
        if (OnUpdate) OnUpdate();
    };
    start_->OnIdentityChanged = [this](TKestruneStart*) {
        if (OnIdentityChanged) OnIdentityChanged();
    };
}

TLoginPart::~TLoginPart() {
    start_.reset();  // its loader may still report while it is taken down
    while (overrideCursors_ > 0 && QApplication::overrideCursor()) {
        QApplication::restoreOverrideCursor();
        --overrideCursors_;
    }
}

// ---- ILoginController

void TLoginPart::SetVersion(const std::string& version) { start_->Version = version; }
void TLoginPart::Initialize() { start_->Initialize(); }
void TLoginPart::StartOnlineApplication() { start_->StartOnlineApplication(); }
void TLoginPart::StartMainApp() { start_->StartMainApp(); }
std::string TLoginPart::Counter() const { return start_->Counter; }

bool TLoginPart::LoaderBusy() const {
    TKestruneCustomHTTP* loader = start_->Loader();
    return loader && loader->IsBusy();
}

void TLoginPart::AbortLoader() { start_->StopLoader(); }

int TLoginPart::LoaderProcessID() const {
    TKestruneCustomHTTP* loader = start_->Loader();
    return loader ? loader->ProcessID() : -1;
}

void TLoginPart::ClearRouteInfo() { start_->ForgetRouteInfo(); }

// ---- ILoginHost

void TLoginPart::PostMainMessage(unsigned msg, int wParam, int lParam) { ctx_.mainWindow->PostMessage(msg, wParam, lParam); }
void TLoginPart::SendMainMessage(unsigned msg, int wParam, int lParam) { ctx_.mainWindow->SendMessage(msg, wParam, lParam); }

TLoginCursor TLoginPart::GetCursor() {
    const QCursor* c = QApplication::overrideCursor();
    return c && c->shape() == Qt::WaitCursor ? TLoginCursor::HourGlass : TLoginCursor::Default;
}

void TLoginPart::SetCursor(TLoginCursor cursor) {
    if (cursor == TLoginCursor::HourGlass) {
        if (GetCursor() == TLoginCursor::HourGlass) return;
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        ++overrideCursors_;
        return;
    }
    // Back to normal: take away the hourglasses this piece put there, never anybody else's.
    while (overrideCursors_ > 0 && QApplication::overrideCursor()) {
        QApplication::restoreOverrideCursor();
        --overrideCursors_;
    }
}

TKestruneUserDataStorage* TLoginPart::Storage() { return ctx_.storage ? &ctx_.storage() : nullptr; }
TKestruneUserDataStorage* TLoginPart::NetworkPrefs() { return ctx_.networkPrefs ? ctx_.networkPrefs() : nullptr; }

std::string TLoginPart::BaseUrl() { return ctx_.currentBaseUrl ? ctx_.currentBaseUrl() : baseUrl_; }

void TLoginPart::SetBaseUrl(const std::string& url) {
    baseUrl_ = url;
    if (ctx_.changeBaseUrl) ctx_.changeBaseUrl(url);
}

std::string TLoginPart::AgentText() { return ctx_.agentText; }
std::string TLoginPart::ProgramFolder() { return ctx_.programFolder; }

}  // namespace ka
