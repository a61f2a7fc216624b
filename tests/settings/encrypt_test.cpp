#include "settings/Defaults.h"
#include "settings/uKestruneEncrypt.h"
#include "settings/uKestruneOptions.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

using namespace ka;

namespace {

std::string textOf(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 17 + 7) & 0xFF);
    return s;
}

TEST(Encrypt, RoundTripsForEveryLengthThatMatters) {
    const std::string keys[] = {TKestruneEncrypt::DeriveKey(defaults::proxyPasswordKeyConstant()),
                                TKestruneEncrypt::DeriveKey(defaults::requestKeyConstant()), "Z",
                                std::string("\x00\xff", 2)};
    std::vector<std::string> texts;
    for (size_t n : {0, 1, 2, 27, 28, 100}) texts.push_back(textOf(n, static_cast<unsigned>(n)));
    texts.push_back("  ++ +");                         // the bytes of blank and plus
    texts.push_back(std::string("a+b c\x20\x2b", 7));
    texts.push_back(std::string(40, ' '));
    for (const std::string& key : keys) {
        for (const std::string& t : texts) {
            std::string enc = TKestruneEncrypt::Encrypt(t, key);
            ASSERT_EQ(enc.size(), t.size());
            EXPECT_EQ(TKestruneEncrypt::Decrypt(enc, key), t) << "length " << t.size();
        }
    }
    const std::string& longText = texts[5];
    EXPECT_NE(TKestruneEncrypt::Encrypt(longText, keys[0]), longText);
}

TEST(Encrypt, WorkedExample) {
    // Key "AB": S = 0x83. Step 1 and 2 pair a position with itself; step 3 pairs 3 with 2 under
    // the mask 'A' ^ 'B' ^ 0x83 = 0x80 and swaps them.
    EXPECT_EQ(TKestruneEncrypt::Encrypt("xyz", "AB"), "x\xFA\xF9");
    EXPECT_EQ(TKestruneEncrypt::Decrypt("x\xFA\xF9", "AB"), "xyz");
}

TEST(Encrypt, OneByteStaysAsItIs) {
    for (int b = 0; b < 256; b += 37) {
        std::string one(1, static_cast<char>(b));
        EXPECT_EQ(TKestruneEncrypt::Encrypt(one, "KEY"), one);
    }
}

TEST(Encrypt, EmptyKeyIsRefused) {
    EXPECT_THROW(TKestruneEncrypt::Encrypt("abc", ""), std::invalid_argument);
    EXPECT_THROW(TKestruneEncrypt::Decrypt("abc", ""), std::invalid_argument);
}

TEST(Encrypt, KeyFromConstantKeepsOddPositions) {
    EXPECT_EQ(TKestruneEncrypt::DeriveKey("A1B2C3"), "ABC");
    EXPECT_EQ(TKestruneEncrypt::DeriveKey("A1 2C3D"), "ACD");  // blanks dropped
    EXPECT_EQ(TKestruneEncrypt::DeriveKey(defaults::proxyPasswordKeyConstant()).size(), 27u);
    EXPECT_EQ(RequestCipherKey().size(), 27u);
    EXPECT_NE(RequestCipherKey(), ProxyPasswordCipherKey());
}

TEST(FormCoding, EncodeAndDecode) {
    struct Case {
        std::string bytes, encoded;
    } cases[] = {{"", ""},
                 {"Az09", "Az09"},
                 {"a b", "a+b"},
                 {"+&=%/", "%2B%26%3D%25%2F"},
                 {std::string("\x00\xff\x7f", 3), "%00%FF%7F"},
                 {"\xC3\xA4-_.~", "%C3%A4%2D%5F%2E%7E"}};
    for (const Case& c : cases) {
        EXPECT_EQ(FormEncodeBytes(c.bytes), c.encoded);
        EXPECT_EQ(FormDecodeBytes(c.encoded), c.bytes);
    }
    // Decoding keeps what is no escape.
    EXPECT_EQ(FormDecodeBytes("%4a%G1%2"), "J%G1%2");
}

// ---- the stored proxy password -----------------------------------------------------------------

TEST(StoredPassword, UsesOnlyTheFormAlphabetAndRoundTrips) {
    const std::regex alphabet("^([0-9A-Za-z+]|%[0-9A-F]{2})*$");
    for (std::string pw : {"", "a", "secret", "p@ss w+rd%", "\xC3\xBC\xC3\xA4", "very long password 1234567890 !\"$&/()=?"}) {
        std::string stored = EncodeStoredPassword(pw);
        EXPECT_TRUE(std::regex_match(stored, alphabet)) << stored;
        EXPECT_EQ(DecodeStoredPassword(stored), pw);
    }
}

TEST(StoredPassword, ShortOrMissingValuesGiveNoPassword) {
    EXPECT_EQ(DecodeStoredPassword(""), "");
    EXPECT_EQ(DecodeStoredPassword("abc"), "");
    EXPECT_EQ(DecodeStoredPassword(StoredFormOfEmptyPassword()), "");
    TKestruneUserDataStorageMem mem;
    EXPECT_EQ(ReadProxyPassword(mem), "");
}

TEST(StoredPassword, TraceShowsNoSecret) {
    EXPECT_FALSE(IsPasswordStored(""));
    EXPECT_FALSE(IsPasswordStored(StoredFormOfEmptyPassword()));
    EXPECT_TRUE(IsPasswordStored(EncodeStoredPassword("x")));
    EXPECT_EQ(StoredPasswordForTrace(EncodeStoredPassword("x")), "*****");
    EXPECT_EQ(StoredPasswordForTrace(StoredFormOfEmptyPassword()), "");
}

TEST(StoredPassword, WizardMemoryAndRegistryAgree) {
    ka::test::RegistryRoots roots;
    TKestruneUserDataStorageMem wizard;
    ASSERT_TRUE(WriteProxyPassword(wizard, "pw 1", wiz::PROXYPASS));
    TKestruneUserDataStorageReg reg{std::string(kUserDataKeyPath)};
    reg.CopyFrom(wizard, true);
    EXPECT_EQ(reg.ReadString("PROXYPASS", ""), EncodeStoredPassword("pw 1"));
    EXPECT_EQ(ReadProxyPassword(reg), "pw 1");
    EXPECT_EQ(ReadProxyPassword(wizard, wiz::PROXYPASS), "pw 1");
}

// ---- defaults ----------------------------------------------------------------------------------

class DefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("KA_DEFAULTS_FILE");
        defaults::reset();
    }
    void TearDown() override {
        ::unsetenv("KA_DEFAULTS_FILE");
        defaults::reset();
    }
};

TEST_F(DefaultsTest, BuiltInValuesHaveTheirForm) {
    std::string why;
    for (const defaults::Entry& e : defaults::table()) {
        EXPECT_TRUE(defaults::set(e.key, std::string(e.builtIn), &why)) << e.name << ": " << why;
    }
    EXPECT_EQ(defaults::baseUrl(), "http://127.0.0.1:8080/WWW/KAO/");
    std::set<std::string_view> names;
    for (const defaults::Entry& e : defaults::table()) names.insert(e.name);
    EXPECT_EQ(names.size(), defaults::table().size());
}

TEST_F(DefaultsTest, SetRefusesWrongFormWithoutShowingSecrets) {
    std::string why;
    const std::string badPrefix = "SECRT";
    EXPECT_FALSE(defaults::set(defaults::Key::PasswordPrefix, badPrefix, &why));
    EXPECT_EQ(why.find(badPrefix), std::string::npos) << why;
    EXPECT_EQ(defaults::passwordPrefix(), "K7QX2M");
    EXPECT_FALSE(defaults::set(defaults::Key::ProxyPasswordKey, std::string(54, 'a'), &why));
    EXPECT_FALSE(defaults::set(defaults::Key::CheckTrailer, "12345A", &why));
    EXPECT_FALSE(defaults::set(defaults::Key::SupportMailbox, "nobody", &why));
    EXPECT_NE(why.find("nobody"), std::string::npos);  // not secret: shown
    EXPECT_TRUE(defaults::set(defaults::Key::BaseUrl, "http://login.example:81/WWW/KAO", &why));
    EXPECT_EQ(defaults::baseUrl(), "http://login.example:81/WWW/KAO/");
}

TEST_F(DefaultsTest, FileNamedByTheEnvironmentOverrides) {
    ka::test::TempDir dir;
    ka::test::spill(dir.file("defaults.conf"),
                    "# deployment\n"
                    "PASSWORD_PREFIX = A1B2C3\n"
                    "CHECK_TRAILER=000001\n"
                    "ROUTE_TRACE_HOST=bad host\n"
                    "NO_SUCH_NAME=1\n");
    ::setenv("KA_DEFAULTS_FILE", dir.file("defaults.conf").c_str(), 1);
    defaults::reset();
    std::string before = EncodeStoredPassword("pw");
    EXPECT_EQ(defaults::passwordPrefix(), "A1B2C3");
    EXPECT_EQ(defaults::checkTrailerDigits(), "000001");
    EXPECT_EQ(defaults::routeTraceHost(), "127.0.0.1");  // refused line leaves the built-in value
    std::string err = defaults::fileError();
    EXPECT_NE(err.find(":4:"), std::string::npos) << err;
    EXPECT_NE(err.find(":5:"), std::string::npos) << err;
    EXPECT_EQ(DecodeStoredPassword(before), "pw");

    ::unsetenv("KA_DEFAULTS_FILE");
    defaults::reset();
    EXPECT_EQ(defaults::passwordPrefix(), "K7QX2M");
    EXPECT_NE(EncodeStoredPassword("pw"), before);  // the prefix is part of the stored form
}

// ---- option table ------------------------------------------------------------------------------

TEST(OptionTable, NamesAreUniqueUpperCaseWordsAndFound) {
    std::set<std::string_view> seen;
    for (const OptionDef* o : OptionTable()) {
        EXPECT_TRUE(seen.insert(o->name).second) << o->name;
        for (char c : o->name) EXPECT_TRUE((c >= 'A' && c <= 'Z') || c == '_') << o->name;
        EXPECT_EQ(FindOption(o->name), o);
        if (o->kind == OptionKind::Boolean) {
            EXPECT_TRUE(o->def == "true" || o->def == "false") << o->name;
        }
    }
    EXPECT_EQ(FindOption("useproxy"), &opt::USEPROXY);
    EXPECT_EQ(FindOption("NOPE"), nullptr);
}

TEST(OptionTable, ReadersGetTheTableDefaults) {
    TKestruneUserDataStorageMem mem;
    EXPECT_FALSE(ReadOptionBool(mem, opt::AUTOUPDATE));
    EXPECT_TRUE(ReadOptionBool(mem, opt::AUTOUPDATE, DefaultChoice::Alternate));
    EXPECT_TRUE(ReadOptionBool(mem, opt::PING));
    EXPECT_EQ(ReadOptionString(mem, opt::ZAEHLER), "0");
    EXPECT_EQ(ReadOptionString(mem, opt::BID), "");
    EXPECT_EQ(ReadOptionString(mem, opt::BID, DefaultChoice::Alternate), "-");
    EXPECT_EQ(ReadOptionInteger(mem, opt::PROXYPORT), 0);
    EXPECT_EQ(ReadBaseUrl(mem), defaults::baseUrl());
    mem.WriteString("URL", "http://other.example/x");
    EXPECT_EQ(ReadBaseUrl(mem), "http://other.example/x/");
}

}  // namespace
