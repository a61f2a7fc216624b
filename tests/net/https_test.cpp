// HTTPS through the libcurl engine against a loopback TLS server with a certificate made for
// the test: trusted, the page arrives; not trusted, nothing arrives and the time-out ends it.
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>

#include "ScriptServer.h"
#include "net/KaHTTPIECL.h"
#include "net/uKestruneHTTP.h"
#include "platform/PollEventLoop.h"

using namespace ka;
using namespace std::chrono_literals;

namespace {

// A self-signed certificate for 127.0.0.1 and its key.
struct TestCert {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    std::string pemPath;

    TestCert() {
        key = EVP_RSA_gen(2048);
        cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
        for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                  std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            X509_add_ext(cert, ext, -1);
            X509_EXTENSION_free(ext);
        }
        X509_sign(cert, key, EVP_sha256());
        char tmpl[] = "/tmp/ka_cert_XXXXXX";
        int fd = ::mkstemp(tmpl);
        pemPath = tmpl;
        FILE* f = ::fdopen(fd, "w");
        PEM_write_X509(f, cert);
        std::fclose(f);
    }
    ~TestCert() {
        ::unlink(pemPath.c_str());
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

// Serves one page over TLS to each connection.
class TlsServer {
public:
    TlsServer(const TestCert& c, std::string page) : page_(std::move(page)) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(ctx_, c.cert);
        SSL_CTX_use_PrivateKey(ctx_, c.key);
        lfd_ = ka::platform::tcpListenLoopback(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~TlsServer() {
        stop_ = true;
        thread_.join();
        ::close(lfd_);
        SSL_CTX_free(ctx_);
    }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    std::string request() {
        std::lock_guard<std::mutex> g(m_);
        return request_;
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{lfd_, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1) continue;
            int fd = ::accept(lfd_, nullptr, nullptr);
            if (fd < 0) continue;
            timeval tv{5, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                std::string req;
                char buf[4096];
                while (req.find("\r\n\r\n") == std::string::npos) {
                    int n = SSL_read(ssl, buf, sizeof buf);
                    if (n <= 0) break;
                    req.append(buf, static_cast<std::size_t>(n));
                }
                {
                    std::lock_guard<std::mutex> g(m_);
                    request_ = req;
                }
                std::string answer = ka::test::Answer("200 OK", page_);
                SSL_write(ssl, answer.data(), static_cast<int>(answer.size()));
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ::close(fd);
        }
    }
    std::string page_;
    SSL_CTX* ctx_ = nullptr;
    int lfd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    std::string request_;
};

struct HttpsTest : ::testing::Test {
    ka::test::ProxyEnv env;
    PollEventLoop loop{PollEventLoop::ClockMode::Manual};
    TestCert cert;
    TlsServer server{cert, "secret page"};
    TKestruneHTTP http{loop};
    std::vector<std::string> events;
    std::vector<std::string> traces;

    void SetUp() override {
        http.UseIE(true);
        http.OnTextReceived = [this](TKestruneCustomHTTP*, const std::string& t) { events.push_back("T:" + t); };
        http.OnErrorReceived = [this](TKestruneCustomHTTP*, int c, const std::string& t) {
            events.push_back("E:" + std::to_string(c) + " " + t);
        };
        http.OnTrace = [this](const std::string& t, const std::string&, bool) { traces.push_back(t); };
    }
};

TEST_F(HttpsTest, TrustedServerDeliversItsPage) {
    http.Client().IeEngine()->CaFile = cert.pemPath;
    std::string text;
    http.Get(server.url("/secure/page.htm"), text);
    ASSERT_TRUE(loop.runUntil([&] { return !events.empty(); }, 10000ms));
    EXPECT_EQ(events[0], "T:secret page\r\n");
    EXPECT_TRUE(server.request().rfind("GET /secure/page.htm HTTP/1.1\r\n", 0) == 0) << server.request();
}

TEST_F(HttpsTest, UntrustedCertificateGivesNoAnswer) {
    std::string text;
    http.Get(server.url("/secure/page.htm"), text);
    ASSERT_TRUE(loop.runUntil(
        [&] {
            return std::any_of(traces.begin(), traces.end(),
                               [](auto& t) { return t.find("Win-function HttpSendRequest: No:60") != std::string::npos; });
        },
        10000ms));
    EXPECT_TRUE(events.empty());
    loop.advance(10000ms);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "E:408 TIMEOUT");
}

}  // namespace
