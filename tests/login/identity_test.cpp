// Identity jobs, the Citrix file and the login dialog of virtual installations.
#include "LoginTestSupport.h"

#include "platform/IniFile.h"

namespace katest {
namespace {

using Identity = ControllerFixture;

TEST_F(Identity, SwitchWritesTheIdAndTheDecodedUserAndReloads) {
    host.storage.WriteString("ANWENDER", "before");
    host.storage.WriteString("ZAEHLER", "9");
    int reloads = 0;
    start->OnIdentityChanged = [&](ka::TKestruneStart*) { ++reloads; };

    start->CmdProcessor().Process("SWITCH B-100");
    EXPECT_EQ(host.storage.ReadString("BID", ""), "B-100");
    EXPECT_EQ(host.storage.ReadString("ANWENDER", ""), "before");
    EXPECT_EQ(start->Counter, "9");

    start->CmdProcessor().Process("SWITCH B-200 Anna+M%C3%BCller%2C+Sales");
    EXPECT_EQ(host.storage.ReadString("BID", ""), "B-200");
    EXPECT_EQ(host.storage.ReadString("ANWENDER", ""), "Anna Müller, Sales");
    // Windows-1252 bytes from an older server become the same characters.
    start->CmdProcessor().Process("SWITCH B-300 M%FCller");
    EXPECT_EQ(host.storage.ReadString("ANWENDER", ""), "Müller");
    EXPECT_EQ(reloads, 3);
    EXPECT_EQ(TraceCount("SWITCHING ID"), 3);

    start->SwitchId("");
    EXPECT_EQ(TraceCount("SWITCHING ID"), 3);
}

TEST_F(Identity, SwitchCustomerNeedsTwoTokensAndKeepsTheNetworkFilesNumber) {
    start->CmdProcessor().Process("SWITCHEXE only");
    EXPECT_TRUE(TracedContaining("  FAILED: "));
    EXPECT_FALSE(host.storage.ValueExists("CUSTOMER_NUMBER"));

    host.prefs = std::make_unique<ka::TKestruneUserDataStorageIni>(programDir.File("ferlane.ini"));
    host.prefs->WriteString("CUSTOMER_NUMBER", "K-1");
    start->CmdProcessor().Process("SWITCHEXE x +K-2+%2C+Schmidt+GmbH+");
    EXPECT_EQ(host.storage.ReadString("CUSTOMER_NUMBER", ""), "K-2");
    EXPECT_EQ(host.storage.ReadString("CUSTOMER_NAME", ""), "Schmidt GmbH");
    ka::platform::IniFile ini(programDir.File("ferlane.ini"));
    EXPECT_EQ(ini.readString("MAIN", "s_CUSTOMER_NUMBER", ""), "K-1");
    EXPECT_EQ(ini.readString("MAIN", "s_CUSTOMER_NAME", ""), "Schmidt GmbH");
}

TEST_F(Identity, UserInfoOldIdAndForgettingTheLogin) {
    start->CmdProcessor().Process("SWITCHUSER \"Anna (Sales)\"");
    EXPECT_EQ(host.storage.ReadString("USERINFO", ""), "\"Anna (Sales)\"");
    EXPECT_EQ(host.messages.back(), (Message{ka::KA_MSG_REFRESHCAPTION, 0, 0, true}));

    host.storage.WriteString("BID", "B-7");
    start->CmdProcessor().Process("GATEOPEN");
    EXPECT_EQ(host.storage.ReadString("OLD_BID", ""), "B-7");
    EXPECT_EQ(TraceCount("SWITCHING OLD KESTRUNE IDs"), 1);

    start->Customer = "c";
    start->UserName = "u";
    start->Password = "p";
    start->CmdProcessor().Process("PASSWIZ");
    EXPECT_EQ(start->Customer + start->UserName + start->Password, "---");
}

TEST_F(Identity, CitrixFileIsWrittenWithItsLineBreaksAndDeleted) {
    const std::string path = programDir.File("ferlane.cytrix");
    start->CmdProcessor().Process("CYTRIX C [MAIN]%FFACUSTOMER%3DK-9%FFAX%3D1");
    EXPECT_EQ(ReadAll(path), "[MAIN]\r\nCUSTOMER=K-9\r\nX=1\r\n");

    start->CmdProcessor().Process("CYTRIX D");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(TraceCount("Cannot delete Cytrix-File. Please delete manually: " + path), 0);
    start->CmdProcessor().Process("CYTRIX D");
    EXPECT_EQ(TraceCount("Cannot delete Cytrix-File. Please delete manually: " + path), 1);

    start->CmdProcessor().Process("CYTRIX X whatever");
    EXPECT_FALSE(fs::exists(path));
    // Server text never chooses the place: nothing else appeared in the folder.
    EXPECT_TRUE(fs::is_empty(programDir.Folder()));
}

TEST_F(Identity, CitrixWriteThatKeepsFailingGivesUpAfterAboutOneSecond) {
    fs::create_directory(programDir.File("ferlane.cytrix"));  // a folder where the file should go
    const auto t0 = std::chrono::steady_clock::now();
    start->CitrixFile("C a%FFAb");
    const auto spent = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(spent, std::chrono::milliseconds(900));
    EXPECT_LT(spent, std::chrono::milliseconds(3000));
    EXPECT_GE(TraceCount("Cannot write Cytrix-File. Waiting 100 ms and retrying."), 5);
    EXPECT_TRUE(Traced("  FAILED!", "FEHLER"));
}

using VirtualLogin = ControllerFixture;

TEST_F(VirtualLogin, LocalInstallationsNeverAsk) {
    start->StartOnlineApplication();
    EXPECT_TRUE(loginDialog.shown.empty());
    EXPECT_EQ(loader->requests.size(), 1u);
}

TEST_F(VirtualLogin, AsksOnceUntilTheServerSaysForget) {
    host.storage.WriteString("INSTALLTYPE", "Virtual");
    // Without a Citrix file the edit shows "-" and cannot be changed, so the customer stays
    // unknown and the next login asks again.
    loginDialog.result = ka::TLoginDialogResult::Cancel;
    start->StartOnlineApplication();
    ASSERT_EQ(loginDialog.shown.size(), 1u);
    EXPECT_EQ(loginDialog.shown[0].customer, "-");
    EXPECT_FALSE(loginDialog.shown[0].customerEnabled);
    EXPECT_TRUE(loader->requests.empty());

    start->CitrixFile("C [MAIN]%FFACUSTOMER%3DK-5");
    loginDialog.shown.clear();
    loginDialog.result = ka::TLoginDialogResult::Ok;
    start->StartOnlineApplication();
    ASSERT_EQ(loginDialog.shown.size(), 1u);
    ASSERT_EQ(loader->requests.size(), 1u);
    EXPECT_EQ(start->UserName + "@" + start->Customer + "," + start->Password, "anna@K-5,geheim");
    Answer("OK");
    start->StartOnlineApplication();
    EXPECT_EQ(loginDialog.shown.size(), 1u);
    Answer("OK\r\nPASSWIZ");
    start->StartOnlineApplication();
    EXPECT_EQ(loginDialog.shown.size(), 2u);
    EXPECT_EQ(loader->requests.size(), 3u);
}

TEST_F(VirtualLogin, CitrixCustomerIsShownAndANewAccountSendsTheMarker) {
    host.storage.WriteString("INSTALLTYPE", "virtual");
    start->CitrixFile("C [MAIN]%FFACUSTOMER%3DK-77");
    loginDialog.result = ka::TLoginDialogResult::NewAccount;
    start->StartOnlineApplication();
    ASSERT_EQ(loginDialog.shown.size(), 1u);
    EXPECT_EQ(loginDialog.shown[0].customer, "K-77");
    EXPECT_FALSE(loginDialog.shown[0].customerEnabled);
    EXPECT_EQ(start->UserName, "*CREATE*NEW*USER*");
    EXPECT_EQ(start->Customer, "K-77");
    EXPECT_EQ(start->Password, "-");
    EXPECT_EQ(loader->requests.size(), 1u);
}

TEST_F(VirtualLogin, CitrixFileWithoutCustomerEnablesTheEditAndCancelSendsNothing) {
    host.storage.WriteString("INSTALLTYPE", "virtual");
    start->CitrixFile("C [MAIN]%FFAOTHER%3D1");
    loginDialog.result = ka::TLoginDialogResult::Cancel;
    start->StartOnlineApplication();
    ASSERT_EQ(loginDialog.shown.size(), 1u);
    EXPECT_EQ(loginDialog.shown[0].customer, "");
    EXPECT_TRUE(loginDialog.shown[0].customerEnabled);
    EXPECT_TRUE(loader->requests.empty());
    EXPECT_TRUE(Traced("  FAILED. CANNOT COMPLETE LOGIN", "FEHLER"));
    EXPECT_FALSE(start->IsBusy());
}

TEST_F(VirtualLogin, TypedValuesAreSentAsTyped) {
    host.storage.WriteString("INSTALLTYPE", "VIRTUAL");
    start->CitrixFile("C [MAIN]%FFAOTHER%3D1");  // an empty customer: the edit can be typed in
    loginDialog.typedCustomer = " K-9 ";
    loginDialog.typedUser = "anna ";
    loginDialog.typedPassword = " pw";
    start->StartOnlineApplication();
    ASSERT_EQ(loader->requests.size(), 1u);
    EXPECT_EQ(start->Customer, " K-9 ");
    EXPECT_EQ(start->UserName, "anna ");
    EXPECT_EQ(start->Password, " pw");
}

TEST_F(VirtualLogin, WithoutALoginDialogNothingIsSent) {
    host.storage.WriteString("INSTALLTYPE", "virtual");
    start->LoginDialog = nullptr;
    start->StartOnlineApplication();
    EXPECT_TRUE(loader->requests.empty());
    EXPECT_TRUE(Traced("  LOGIN DIALOG NOT AVAILABLE IN THIS BUILD", "WARNUNG"));
    EXPECT_TRUE(Traced("  FAILED. CANNOT COMPLETE LOGIN", "FEHLER"));
}

}  // namespace
}  // namespace katest
