// The request queue: order of the items, GET or POST by the item, the status values and the
// threads they arrive on, the loader's handlers saved and given back.
#include <gtest/gtest.h>

#include <mutex>

#include "ScriptServer.h"
#include "net/uKestruneCustomHttp.h"
#include "net/uKestruneHTTP.h"
#include "platform/PollEventLoop.h"

using namespace ka;
using namespace ka::test;
using namespace std::chrono_literals;

namespace {

constexpr Millis kWait = 5000ms;

// A loader whose answers the test gives by hand on the loop thread.
class FakeLoader : public TKestruneCustomHTTP {
public:
    void Get(const std::string& Url, std::string& Text) override {
        Text.clear();
        record("GET " + Url);
    }
    void Post(const std::string& Url, const std::string& Data, std::string&) override { record("POST " + Url + " " + Data); }
    void GetToStream(const std::string& Url, std::unique_ptr<Stream>) override { record("STREAM " + Url); }
    bool Abort() override {
        ++aborts;
        return true;
    }
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> g(m);
        return calls_;
    }
    std::size_t callCount() {
        std::lock_guard<std::mutex> g(m);
        return calls_.size();
    }
    std::atomic<int> aborts{0};

private:
    void record(const std::string& c) {
        std::lock_guard<std::mutex> g(m);
        calls_.push_back(c);
    }
    std::mutex m;
    std::vector<std::string> calls_;
};

struct Status {
    std::string item;  // the item's URL or "-"
    int status;
    int value;
    bool onQueueThread;
};

struct QueueTest : ::testing::Test {
    PollEventLoop loop;
    FakeLoader loader;
    std::unique_ptr<TKestruneCustomHTTPStack> queue = std::make_unique<TKestruneCustomHTTPStack>();
    std::mutex m;
    std::vector<Status> statuses;
    std::thread::id mainThread = std::this_thread::get_id();
    std::vector<std::string> own;  // the caller's own handlers

    void SetUp() override {
        loader.OnTextReceived = [this](TKestruneCustomHTTP*, const std::string& t) { own.push_back("text " + t); };
        loader.OnErrorReceived = [this](TKestruneCustomHTTP*, int c, const std::string& t) {
            own.push_back("error " + std::to_string(c) + " " + t);
        };
        queue->OnStatus = [this](TKestruneCustomHTTPStack*, TKestruneCustomHTTPStackItem* item, std::uint8_t s, int v) {
            std::lock_guard<std::mutex> g(m);
            statuses.push_back({item ? item->Url : "-", s, v, std::this_thread::get_id() != mainThread});
            if (s == 5 || s == 6) own.push_back("status " + std::to_string(s));
        };
    }
    std::size_t statusCount() {
        std::lock_guard<std::mutex> g(m);
        return statuses.size();
    }
    bool ended() {
        std::lock_guard<std::mutex> g(m);
        return !statuses.empty() && statuses.back().status == 4;
    }
    bool waitCalls(std::size_t n) { return loop.runUntil([&] { return loader.callCount() >= n; }, kWait); }
};

TEST_F(QueueTest, EmptyQueueRaisesOnlyTheEnd) {
    queue->SetLoader(&loader);
    queue->Start();
    ASSERT_TRUE(loop.runUntil([&] { return ended(); }, kWait));
    queue->WaitFor();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].status, 4);
    EXPECT_EQ(statuses[0].item, "-");
    EXPECT_TRUE(statuses[0].onQueueThread);
    EXPECT_FALSE(queue->Running());
}

TEST_F(QueueTest, ItemsRunOneAfterTheOtherWithTheirStatusValues) {
    queue->SetLoader(&loader);
    auto* first = queue->Add("http://h/1", "");
    queue->Add("http://h/2", "a%3D1");
    queue->Add("http://h/3", "");
    EXPECT_EQ(first->Loader, &loader);
    EXPECT_EQ(queue->Count(), 3);
    queue->Start();

    ASSERT_TRUE(waitCalls(1));
    loop.runFor(30ms);
    EXPECT_EQ(loader.callCount(), 1u);  // the next waits for the answer
    loader.DoTextReceived("Grüße");  // five characters, seven bytes
    ASSERT_TRUE(waitCalls(2));
    loader.DoErrorReceived(408, "TIMEOUT");
    ASSERT_TRUE(waitCalls(3));
    loader.DoTextReceived("done");
    ASSERT_TRUE(loop.runUntil([&] { return ended(); }, kWait));
    queue->WaitFor();

    EXPECT_EQ(loader.calls(), (std::vector<std::string>{"GET http://h/1", "POST http://h/2 a%3D1", "GET http://h/3"}));
    std::vector<std::string> seen;
    for (const auto& s : statuses)
        seen.push_back(std::to_string(s.status) + " " + s.item + " " + std::to_string(s.value) +
                       (s.onQueueThread ? " q" : " m"));
    EXPECT_EQ(seen, (std::vector<std::string>{"1 http://h/1 0 q", "5 http://h/1 5 m", "1 http://h/2 0 q",
                                              "6 http://h/2 408 m", "1 http://h/3 0 q", "5 http://h/3 4 m", "4 - 0 q"}));
    // The caller's own handler runs before the status of the same answer.
    EXPECT_EQ(own, (std::vector<std::string>{"text Grüße", "status 5", "error 408 TIMEOUT",
                                             "status 6", "text done", "status 5"}));
    EXPECT_EQ(queue->Count(), 0);
}

TEST_F(QueueTest, HandlersAreSavedAndGivenBack) {
    int firstCalls = 0, secondCalls = 0;
    FakeLoader second;
    loader.OnTextReceived = [&](TKestruneCustomHTTP*, const std::string&) { ++firstCalls; };
    second.OnTextReceived = [&](TKestruneCustomHTTP*, const std::string&) { ++secondCalls; };

    queue->SetLoader(&loader);
    queue->SetLoader(&loader);  // the same loader again changes nothing
    loader.DoTextReceived("x");
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(statusCount(), 1u);  // the hook ran: status 5

    queue->SetLoader(&second);
    loader.DoTextReceived("y");  // the first loader has its own handler back
    EXPECT_EQ(firstCalls, 2);
    EXPECT_EQ(statusCount(), 1u);

    second.DoTextReceived("z");
    EXPECT_EQ(secondCalls, 1);
    EXPECT_EQ(statusCount(), 2u);

    queue.reset();  // destruction gives the handlers back too
    second.DoTextReceived("w");
    EXPECT_EQ(secondCalls, 2);
    EXPECT_EQ(statuses.size(), 2u);
}

TEST_F(QueueTest, RemoveAbortsTheItemsRequest) {
    queue->SetLoader(&loader);
    auto* item = queue->Add("http://h/1", "");
    TKestruneCustomHTTPStackItem* none = nullptr;
    queue->Remove(none);
    EXPECT_EQ(loader.aborts, 0);
    queue->Remove(item);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(loader.aborts, 1);
    EXPECT_EQ(queue->Count(), 0);
}

TEST_F(QueueTest, TerminateWhileAnAnswerIsAwaitedEndsTheThread) {
    queue->SetLoader(&loader);
    queue->Add("http://h/never", "");
    queue->Add("http://h/later", "");
    queue->Start();
    ASSERT_TRUE(waitCalls(1));
    queue->Terminate();
    queue->WaitFor();
    EXPECT_TRUE(ended());
    EXPECT_EQ(loader.callCount(), 1u);
    EXPECT_FALSE(queue->Running());
}

// The queue over the real loader: requests started on the queue thread are carried out on the
// loop thread, and the answers come back there.
TEST(QueueWithLoader, RealLoaderServesTheQueue) {
    PollEventLoop loop;
    TKestruneHTTP http(loop);
    ScriptServer server([](Conn& c, int i) {
        std::string req = c.readRequest();
        c.send(Answer("200 OK", req.substr(0, req.find(" HTTP/"))));
        c.waitForClose();
    });
    std::vector<std::string> texts;
    http.OnTextReceived = [&](TKestruneCustomHTTP*, const std::string& t) { texts.push_back(t); };
    std::atomic<bool> end{false};
    TKestruneCustomHTTPStack queue;
    queue.SetLoader(&http);
    queue.OnStatus = [&](TKestruneCustomHTTPStack*, TKestruneCustomHTTPStackItem*, std::uint8_t s, int) {
        if (s == 4) end = true;
    };
    queue.Add(server.url("/one"), "");
    queue.Add(server.url("/two"), "x");
    queue.Start();
    ASSERT_TRUE(loop.runUntil([&] { return end.load(); }, kWait));
    queue.WaitFor();
    EXPECT_EQ(texts, (std::vector<std::string>{"GET /one\r\n", "POST /two\r\n"}));
}

}  // namespace
