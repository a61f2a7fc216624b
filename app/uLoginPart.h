// TLoginPart: the login controller TKestruneStart as the main window's login piece. It is the
// controller's host on the window: private messages go to the window's PostMessage and
// SendMessage, the storage, the network preferences file, the base URL, the agent text and the
// program folder are the window's, the hourglass is the application's override cursor, message
// dialogs are the window's dialogs and the login dialog is the one the window was given.
#pragma once

#include <memory>
#include <string>

#include "app/uFormParts.h"
#include "login/uKestruneStart.h"
#include "ui/IMessageDialogs.h"

namespace ka {

// The window's dialogs as the login controller asks for them (both sets share their numbers).
class TFormDialogsForLogin : public IMessageDialogs {
public:
    explicit TFormDialogsForLogin(IFormDialogs& dialogs) : dialogs_(dialogs) {}
    TModalResult MessageDlg(const std::string& text, TMsgDlgType kind, TMsgDlgButtons buttons) override;

private:
    IFormDialogs& dialogs_;
};

class TLoginPart : public ILoginController, private ILoginHost {
public:
    // ctx.loop, ctx.mainWindow and ctx.langPack must be set; the other members are optional
    // (no shell: the system's; no dialogs: the program's installed ones).
    TLoginPart(const TPartContext& ctx, TLoaderFactory factory);
    ~TLoginPart() override;

    // ---- ILoginController
    void SetVersion(const std::string& version) override;
    void Initialize() override;
    void StartOnlineApplication() override;
    void StartMainApp() override;
    std::string Counter() const override;
    bool LoaderBusy() const override;
    void AbortLoader() override;
    int LoaderProcessID() const override;
    void ClearRouteInfo() override;

    // The controller, for tests and for the program's own hooks.
    TKestruneStart& Controller() { return *start_; }
    ILoginHost& Host() { return *this; }

private:
    // ---- ILoginHost
    void PostMainMessage(unsigned msg, int wParam, int lParam) override;
    void SendMainMessage(unsigned msg, int wParam, int lParam) override;
    TLoginCursor GetCursor() override;
    void SetCursor(TLoginCursor cursor) override;
    TKestruneUserDataStorage* Storage() override;
    TKestruneUserDataStorage* NetworkPrefs() override;
    std::string BaseUrl() override;
    void SetBaseUrl(const std::string& url) override;
    std::string AgentText() override;
    std::string ProgramFolder() override;

    TPartContext ctx_;
    std::unique_ptr<TFormDialogsForLogin> dialogs_;
    std::string baseUrl_;         // used when the window keeps no base URL of its own
    int overrideCursors_ = 0;     // hourglasses this piece put on the application
    std::unique_ptr<TKestruneStart> start_;
};

}  // namespace ka
