// When the login asks for customer, user and password, and what the answers become.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "app/uLoginDialog.h"
#include "settings/uKestruneUserDataStorage.h"

namespace fs = std::filesystem;
using namespace ka;

namespace {

class FakeLoginDialog : public ILoginDialog {
public:
    TLoginDialogAnswer Ask(const std::string& customer, bool customerEditable) override {
        asked.push_back({customer, customerEditable});
        return answer;
    }
    std::vector<std::pair<std::string, bool>> asked;
    TLoginDialogAnswer answer;
};

class LoginAsk : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ka-login-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = std::string(tmpl) + "/";
        ask_.dialog = &dialog_;
        ask_.dialogs = &dialogs_;
        ask_.citrixFile = dir_ + kCitrixFileName;
        storage_.WriteString("INSTALLTYPE", "Virtual");
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string dir_;
    FakeLoginDialog dialog_;
    TRecordingFormDialogs dialogs_;
    TLoginAsk ask_;
    TKestruneUserDataStorageMem storage_;
    TLoginIdentity id_;
};

TEST_F(LoginAsk, OnlyVirtualInstallationsAsk) {
    for (const char* type : {"", "NETWORK", "local", "virtualx"}) {
        storage_.WriteString("INSTALLTYPE", type);
        EXPECT_TRUE(NeedsLogin(storage_, id_, ask_)) << type;
    }
    EXPECT_TRUE(dialog_.asked.empty());
}

TEST_F(LoginAsk, CustomerEditShowsCitrixCustomerAndIsEnabledOnlyWhenEmpty) {
    struct Case {
        const char* what;
        const char* citrix;  // nullptr = no file
        std::string shown;
        bool editable;
    };
    const Case cases[] = {
        {"no Citrix file", nullptr, "-", false},
        {"Citrix file names the customer", "[MAIN]\r\nCUSTOMER=Acme\r\n", "Acme", false},
        {"Citrix file without the value", "[MAIN]\r\nOTHER=1\r\n", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(ask_.citrixFile);
        if (c.citrix) std::ofstream(ask_.citrixFile) << c.citrix;
        TLoginIdentity id;
        dialog_.asked.clear();
        dialog_.answer = {};
        EXPECT_FALSE(NeedsLogin(storage_, id, ask_));  // the dialog was closed
        ASSERT_EQ(dialog_.asked.size(), 1u);
        EXPECT_EQ(dialog_.asked[0].first, c.shown);
        EXPECT_EQ(dialog_.asked[0].second, c.editable);
    }
    EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(LoginAsk, ConfirmedAnswersAreKeptUntilForgotten) {
    dialog_.answer = {TLoginDialogResult::Ok, " cust ", "user", "pw "};
    ASSERT_TRUE(NeedsLogin(storage_, id_, ask_));
    EXPECT_EQ(id_.Customer, " cust ");  // as typed
    EXPECT_EQ(id_.UserName, "user");
    EXPECT_EQ(id_.Password, "pw ");
    EXPECT_TRUE(NeedsLogin(storage_, id_, ask_));
    EXPECT_EQ(dialog_.asked.size(), 1u) << "the next login does not ask again";
    id_.Forget();
    EXPECT_TRUE(NeedsLogin(storage_, id_, ask_));
    EXPECT_EQ(dialog_.asked.size(), 2u);
}

TEST_F(LoginAsk, NewAccountSendsTheMarkerWithWhatWasHeld) {
    id_.Customer = "C";
    id_.Password = "P";
    dialog_.answer = {TLoginDialogResult::NewAccount, "typed", "typed", "typed"};
    ASSERT_TRUE(NeedsLogin(storage_, id_, ask_));
    EXPECT_EQ(id_.UserName, kCreateNewUserMarker);
    EXPECT_EQ(id_.Customer, "C");
    EXPECT_EQ(id_.Password, "P");
}

TEST_F(LoginAsk, UnreadableCitrixFileIsReportedAndTheDialogStillShows) {
    fs::create_directories(ask_.citrixFile);  // a folder where the file should be: cannot be read
    dialog_.answer = {TLoginDialogResult::Ok, "c", "u", "p"};
    EXPECT_TRUE(AskLogin(id_, ask_));
    ASSERT_EQ(dialogs_.shown.size(), 1u);
    EXPECT_EQ(dialogs_.shown[0].text, "ERROR: Cannot read Cytrix-Options");
    EXPECT_EQ(dialog_.asked.size(), 1u);
}

TEST_F(LoginAsk, WithoutADialogTheLoginDoesNotGoOn) {
    ask_.dialog = nullptr;
    EXPECT_FALSE(NeedsLogin(storage_, id_, ask_));
}

}  // namespace
