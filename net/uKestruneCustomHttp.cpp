#include "net/uKestruneCustomHttp.h"

#include <algorithm>
#include <cctype>
#include <random>

#include "platform/Text.h"

namespace ka {

namespace {
int drawProcessId() {
    static std::mt19937 gen{std::random_device{}()};
    static std::uniform_int_distribution<int> dist(0, 998);
    return dist(gen);
}
}  // namespace

TKestruneCustomHTTP::TKestruneCustomHTTP() : processId_(drawProcessId()) {}

TKestruneCustomHTTP::~TKestruneCustomHTTP() = default;

void TKestruneCustomHTTP::SetLanguage(const std::string& v) {
    language_ = v;
    std::transform(language_.begin(), language_.end(), language_.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
}

void TKestruneCustomHTTP::DoStreamText(Stream* aStream) {
    if (!OnTextReceived) return;
    std::string text;
    if (aStream) {
        aStream->seek(0, Stream::Origin::Begin);
        std::string raw;
        char buf[8192];
        for (std::size_t n; (n = aStream->read(buf, sizeof buf)) > 0;) raw.append(buf, n);
        aStream->seek(0, Stream::Origin::Begin);
        // Lines end with CR LF, the last one too; bare CR or LF become CR LF.
        std::string joined;
        joined.reserve(raw.size() + 2);
        std::size_t i = 0;
        while (i < raw.size()) {
            std::size_t e = raw.find_first_of("\r\n", i);
            if (e == std::string::npos) {
                joined.append(raw, i, std::string::npos);
                joined += "\r\n";
                break;
            }
            joined.append(raw, i, e - i);
            joined += "\r\n";
            i = e + 1;
            if (raw[e] == '\r' && i < raw.size() && raw[i] == '\n') ++i;
        }
        text = IsValidUtf8(joined) ? joined : AnsiToUtf8(joined);
    }
    DoTextReceived(text);
}

void TKestruneCustomHTTP::DoTextReceived(const std::string& aText) {
    if (OnTextReceived) OnTextReceived(this, aText);
}

void TKestruneCustomHTTP::DoProgress(std::int64_t aPos, std::int64_t aMax) {
    if (OnProgress) OnProgress(this, aPos, aMax);
}

void TKestruneCustomHTTP::DoErrorReceived(int aCode, const std::string& aText) {
    if (OnErrorReceived) OnErrorReceived(this, aCode, aText);
}

void TKestruneCustomHTTP::TraceLine(const std::string& text) {
    if (OnTrace) OnTrace("HTTP (" + std::to_string(processId_) + "): " + text, "", true);
}

}  // namespace ka

// ---------------------------------------------------------------- request queue

namespace ka {

namespace {
// Characters of a UTF-8 text (continuation bytes are not counted).
std::size_t CharLength(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}
}  // namespace

TKestruneCustomHTTPStack::TKestruneCustomHTTPStack() = default;

TKestruneCustomHTTPStack::~TKestruneCustomHTTPStack() {
    Terminate();
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();  // freed from its own status handler: the thread ends right after
        else
            thread_.join();
    }
    std::lock_guard<std::recursive_mutex> g(lock_);
    restoreHandlers();
}

void TKestruneCustomHTTPStack::restoreHandlers() {
    if (!loader_) return;
    loader_->OnErrorReceived = savedError_;
    loader_->OnTextReceived = savedText_;
    savedError_ = nullptr;
    savedText_ = nullptr;
}

void TKestruneCustomHTTPStack::SetLoader(TKestruneCustomHTTP* aLoader) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (aLoader == loader_) return;
    restoreHandlers();
    loader_ = aLoader;
    if (!loader_) return;
    savedText_ = loader_->OnTextReceived;
    savedError_ = loader_->OnErrorReceived;
    loader_->OnTextReceived = [this](TKestruneCustomHTTP* s, const std::string& t) { textHook(s, t); };
    loader_->OnErrorReceived = [this](TKestruneCustomHTTP* s, int c, const std::string& t) { errorHook(s, c, t); };
}

TKestruneCustomHTTPStackItem* TKestruneCustomHTTPStack::Add(const std::string& Url, const std::string& PostData) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto item = std::make_unique<TKestruneCustomHTTPStackItem>();
    item->Url = Url;
    item->PostData = PostData;
    item->Loader = loader_;
    items_.push_back(std::move(item));
    return items_.back().get();
}

void TKestruneCustomHTTPStack::Remove(TKestruneCustomHTTPStackItem*& Item) {
    if (!Item) return;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (Item->Loader) Item->Loader->Abort();
        if (current_ == Item) current_ = nullptr;
        items_.remove_if([&](const std::unique_ptr<TKestruneCustomHTTPStackItem>& p) { return p.get() == Item; });
        Item = nullptr;
    }
    // The thread may take the next item now.
    wake_.notify_all();
}

int TKestruneCustomHTTPStack::Count() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return static_cast<int>(items_.size());
}

bool TKestruneCustomHTTPStack::Next() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (current_) {
        TKestruneCustomHTTPStackItem* item = current_;
        Remove(item);
        current_ = nullptr;
    }
    if (items_.empty()) return false;
    current_ = items_.front().get();
    DoNotifiyStatus(current_, 1, 0);
    if (current_ && current_->Loader) {
        std::string text;
        if (!current_->PostData.empty())
            current_->Loader->Post(current_->Url, current_->PostData, text);
        else
            current_->Loader->Get(current_->Url, text);
    }
    return true;
}

void TKestruneCustomHTTPStack::DoNotifiyStatus(TKestruneCustomHTTPStackItem* Item, std::uint8_t Status, int Value) {
    if (OnStatus) OnStatus(this, Item, Status, Value);
}

void TKestruneCustomHTTPStack::textHook(TKestruneCustomHTTP* Sender, const std::string& aText) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (savedText_) savedText_(Sender, aText);
    DoNotifiyStatus(current_, 5, static_cast<int>(CharLength(aText)));
    TKestruneCustomHTTPStackItem* item = current_;
    Remove(item);
    current_ = nullptr;
}

void TKestruneCustomHTTPStack::errorHook(TKestruneCustomHTTP* Sender, int aCode, const std::string& aText) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (savedError_) savedError_(Sender, aCode, aText);
    DoNotifiyStatus(current_, 6, aCode);
    TKestruneCustomHTTPStackItem* item = current_;
    Remove(item);
    current_ = nullptr;
}

void TKestruneCustomHTTPStack::Start() {
    if (started_) return;
    started_ = true;
    running_ = true;
    thread_ = std::thread([this] { execute(); });
}

void TKestruneCustomHTTPStack::Terminate() {
    {
        std::lock_guard<std::mutex> g(sleepMutex_);
        terminated_ = true;
    }
    wake_.notify_all();
}

void TKestruneCustomHTTPStack::WaitFor() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TKestruneCustomHTTPStack::execute() {
    running_ = true;
    try {
        for (;;) {
            if (terminated_) break;
            bool busy;
            {
                std::lock_guard<std::recursive_mutex> g(lock_);
                busy = current_ != nullptr || Next();
            }
            if (!busy) break;
            std::unique_lock<std::mutex> lk(sleepMutex_);
            wake_.wait_for(lk, std::chrono::milliseconds(kSleepMs), [this] {
                if (terminated_) return true;
                std::lock_guard<std::recursive_mutex> g(lock_);
                return current_ == nullptr;
            });
        }
    } catch (...) {
        // An error inside the loop ends it; the end is reported all the same.
    }
    try {
        DoNotifiyStatus(nullptr, 4, 0);
    } catch (...) {
    }
    running_ = false;
}

}  // namespace ka
