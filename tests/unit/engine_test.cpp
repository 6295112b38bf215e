// The kiosk window's engine against a fake web view: timers on a clock the
// test moves by hand, a loop that runs only what is dispatched to it.
#include "window/engine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ovrin::window {
namespace {

using namespace std::chrono_literals;
using Clock = WindowEngine::Clock;
using Timer = WebViewBackend::Timer;
using PageEnd = WindowEngine::PageEnd;

constexpr const char* kHome = "http://127.0.0.1:8123/";

class FakeWebView final : public WebViewBackend {
public:
    Clock::time_point now{Clock::duration(1000h)};
    std::optional<Clock::time_point> due[2];
    std::vector<std::string> loads;
    int recreates = 0;
    int loopsRun = 0;
    int wakes = 0;
    std::vector<PageAnswer> questions;
    int pagesEnded = 0;
    WindowEngine* engine = nullptr;

    void load(const std::string& url) override { loads.push_back(url); }
    void recreate() override {
        ++recreates;
        engine->loadHome();
    }
    void startTimer(Timer t, std::chrono::milliseconds after) override { due[index(t)] = now + after; }
    void cancelTimer(Timer t) override { due[index(t)].reset(); }
    // Like a quit message, a stop asked outside the loop waits for the next
    // one and ends it at once.
    void runLoop() override {
        ++loopsRun;
        while (!std::exchange(stopAsked_, false)) {
            std::shared_ptr<DispatchQueue> q;
            {
                std::unique_lock lk(mu_);
                if (!woken_.wait_for(lk, 5s, [&] { return queue_ != nullptr; })) {
                    ADD_FAILURE() << "the loop was never asked to end";
                    return;
                }
                q = std::exchange(queue_, nullptr);
            }
            q->drain();
        }
    }
    void stopLoop() override { stopAsked_ = true; }
    bool wake(const std::shared_ptr<DispatchQueue>& q) override {
        std::lock_guard lk(mu_);
        ++wakes;
        queue_ = q;
        woken_.notify_one();
        return true;
    }
    void askPage(PageAnswer answer) override { questions.push_back(answer); }
    void endPage() override {
        ++pagesEnded;
        // As WebKit reports a process ended on request.
        engine->pageGone(PageEnd::EndedByUs);
    }

    // Moves the clock on by `d`, firing every timer that falls due on the way.
    void advance(Clock::duration d) {
        auto until = now + d;
        for (;;) {
            int next = -1;
            for (int i = 0; i < 2; ++i)
                if (due[i] && *due[i] <= until && (next < 0 || *due[i] < *due[next])) next = i;
            if (next < 0) break;
            now = *due[next];
            due[next].reset();
            engine->timerFired(next == 0 ? Timer::Recovery : Timer::Probe);
        }
        now = until;
    }
    // How long until the recovery fires; nothing when none waits.
    std::optional<Clock::duration> recoveryIn() const {
        if (!due[0]) return std::nullopt;
        return *due[0] - now;
    }

private:
    static int index(Timer t) { return t == Timer::Recovery ? 0 : 1; }
    std::mutex mu_;
    std::condition_variable woken_;
    std::shared_ptr<DispatchQueue> queue_;
    bool stopAsked_ = false;
};

class Engine : public ::testing::Test {
protected:
    explicit Engine(bool askPage = false)
        : engine(web, {.runtime = "Fake", .askPage = askPage, .now = [this] { return web.now; }}) {
        web.engine = &engine;
    }

    // The page loaded and its document committed: a silent page is hung.
    void started() {
        engine.navigate(kHome);
        engine.loadCommitted();
        web.loads.clear();
    }

    FakeWebView web;
    WindowEngine engine;
};

// A page that dies on every load comes back ever more slowly, up to 30 s;
// once it has stayed up for two minutes after its last recovery, the next
// failure is a first one again.
TEST_F(Engine, CrashLoopBacksOffAndResetsAfterAHealthyStretch) {
    started();
    struct Row {
        Clock::duration upBefore;  // since the page came back
        std::chrono::milliseconds wait;
    };
    const Row rows[] = {
        {0s, 500ms},   {0s, 1s},  {0s, 2s},  {3s, 4s},    {0s, 8s},
        {0s, 16s},     {0s, 30s}, {0s, 30s}, {119s, 30s},  // up, but not long enough
        {120s, 500ms}, {1s, 1s},                           // a new row
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(&r - rows);
        web.advance(r.upBefore);
        web.loads.clear();
        engine.pageGone(PageEnd::Crashed);
        ASSERT_EQ(web.recoveryIn(), r.wait);
        web.advance(r.wait - 1ms);
        EXPECT_TRUE(web.loads.empty()) << "brought back early";
        web.advance(1ms);
        EXPECT_EQ(web.loads, std::vector<std::string>{kHome});
    }
}

// A failure reported while a recovery waits belongs to it; the browser going
// too turns the waiting reload into a new web view, after the same wait, and
// counts as one failure.
TEST_F(Engine, FailuresWhileARecoveryWaitsAreOne) {
    started();
    engine.pageGone(PageEnd::Crashed);
    web.advance(300ms);
    engine.pageGone(PageEnd::OutOfMemory);
    engine.pageUnresponsive();
    EXPECT_EQ(web.recoveryIn(), 200ms) << "a second failure moved the reload";
    engine.browserGone();
    EXPECT_EQ(web.recoveryIn(), 500ms);
    engine.pageGone(PageEnd::Crashed);
    EXPECT_EQ(web.recoveryIn(), 500ms);
    web.advance(500ms);
    EXPECT_EQ(web.recreates, 1);
    EXPECT_EQ(web.loads, std::vector<std::string>{kHome});

    // The next failure is the second in the row, not the third.
    engine.browserGone();
    EXPECT_EQ(web.recoveryIn(), 1s);
    // A web view that could not be made is tried again, no new failure.
    web.advance(1s);
    engine.retryRecreate(5s);
    web.advance(5s);
    EXPECT_EQ(web.recreates, 3);
    engine.pageGone(PageEnd::Crashed);
    EXPECT_EQ(web.recoveryIn(), 2s);
}

// The runtime's "silent page" reports: the third in a row, none more than
// 15 s after the one before, brings the page back, once; a page that has not
// started yet is left alone.
TEST_F(Engine, HangThresholdTriggersOneRecovery) {
    engine.navigate(kHome);
    web.loads.clear();
    for (int i = 0; i < 5; ++i) engine.pageUnresponsive();
    EXPECT_FALSE(web.recoveryIn()) << "a starting page taken for hung";

    engine.loadCommitted();
    engine.pageUnresponsive();
    web.advance(16s);
    engine.pageUnresponsive();
    web.advance(5s);
    engine.pageUnresponsive();
    EXPECT_FALSE(web.recoveryIn()) << "reports with a gap counted as a row";
    web.advance(5s);
    engine.pageUnresponsive();
    ASSERT_EQ(web.recoveryIn(), 500ms);
    for (int i = 0; i < 6; ++i) engine.pageUnresponsive();
    web.advance(500ms);
    EXPECT_EQ(web.loads.size(), 1u);
    EXPECT_FALSE(web.recoveryIn());
}

// A runtime that does not report a silent page is asked every 3 s once the
// page has started; a question unanswered for 10 s ends the page's process,
// which brings it back.
class AskingEngine : public Engine {
protected:
    AskingEngine() : Engine(true) {}
};

TEST_F(AskingEngine, SilentPageIsEndedAndBroughtBack) {
    engine.navigate(kHome);
    web.advance(59s);
    EXPECT_TRUE(web.questions.empty()) << "asked while the page starts";
    engine.loadCommitted();
    web.loads.clear();
    web.advance(1s);  // the next look

    // A page that answers is left alone.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(web.questions.size(), 1u) << i;
        web.questions.back().answered();
        web.questions.clear();
        web.advance(3s);
    }
    // One that does not is ended at the first look 10 s after the question.
    ASSERT_EQ(web.questions.size(), 1u);
    web.advance(9s);
    EXPECT_EQ(web.pagesEnded, 0);
    web.advance(3s);
    EXPECT_EQ(web.pagesEnded, 1);
    EXPECT_EQ(web.recoveryIn(), 500ms);
    // Its late answer counts for nothing, and nothing is asked meanwhile.
    web.questions.front().answered();
    web.advance(500ms);
    EXPECT_EQ(web.loads, std::vector<std::string>{kHome});
    EXPECT_EQ(web.questions.size(), 1u);
    // The reloaded page starts again: not asked until it commits.
    web.advance(30s);
    EXPECT_EQ(web.questions.size(), 1u);
    EXPECT_EQ(web.pagesEnded, 1);
}

TEST_F(Engine, MainFrameStaysOnTheHomeOrigin) {
    using Frame = WindowEngine::Frame;
    EXPECT_FALSE(engine.navigationAllowed(kHome, Frame::Main)) << "allowed before a home page";
    engine.navigate(kHome);
    struct Case {
        const char* url;
        Frame frame;
        bool allowed;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8123/index.html?a=1#x", Frame::Main, true},
        {"HTTP://127.0.0.1:8123/menu", Frame::Main, true},
        {"http://127.0.0.1:8123", Frame::Sub, true},
        {"http://user:pw@127.0.0.1:8123/", Frame::Main, true},
        {"about:blank", Frame::Sub, true},
        {"about:srcdoc", Frame::Unknown, true},
        {"about:blank", Frame::Main, false},
        {"http://127.0.0.1:8124/", Frame::Main, false},
        {"http://127.0.0.1/", Frame::Main, false},
        {"https://127.0.0.1:8123/", Frame::Main, false},
        {"http://localhost:8123/", Frame::Main, false},
        {"http://127.0.0.1:8123@evil.example/", Frame::Main, false},
        {"http://evil.example\\@127.0.0.1:8123/", Frame::Main, false},
        {"http://127.0.0.1:8123.evil.example/", Frame::Main, false},
        {"http://127.0.0.1:0008123/", Frame::Main, false},
        {"http://127.0.0.1:99999/", Frame::Main, false},
        {"file://127.0.0.1:8123/x", Frame::Main, false},
        {"data:text/html,<b>x</b>", Frame::Sub, false},
        {"ftp://127.0.0.1:8123/", Frame::Main, false},
        {"http:127.0.0.1:8123/", Frame::Main, false},
        {"", Frame::Unknown, false},
    };
    for (const Case& c : cases) EXPECT_EQ(engine.navigationAllowed(c.url, c.frame), c.allowed) << c.url;
}

// Functions dispatched from another thread run on the UI thread, in order;
// a quit from there ends the loop; once the window is gone nothing more runs.
TEST_F(Engine, DispatchRunsInOrderOnTheUIThreadUntilDestroyed) {
    std::vector<int> seen;
    bool onUI = true;
    auto ui = std::this_thread::get_id();
    std::thread other([&] {
        for (int i = 0; i < 500; ++i)
            engine.dispatch([&, i] {
                onUI = onUI && std::this_thread::get_id() == ui;
                seen.push_back(i);
            });
        engine.quit();
    });
    engine.run();
    other.join();
    ASSERT_EQ(seen.size(), 500u);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(seen[i], i);
    EXPECT_TRUE(onUI);

    // A function that takes the window down ends its batch.
    bool after = false;
    std::thread closer([&] {
        engine.dispatch([&] { engine.windowClosed(); });
        engine.dispatch([&] { after = true; });
    });
    closer.join();
    engine.run();  // until the window goes
    int wakes = web.wakes;
    std::thread late([&] { engine.dispatch([&] { after = true; }); });
    late.join();
    EXPECT_EQ(web.wakes, wakes) << "a late call woke the UI thread";
    EXPECT_FALSE(after);
}

// However the end comes, the loop does not wait and no recovery that was
// waiting runs afterwards.
TEST_F(Engine, QuitEndsTheLoopEvenWithARecoveryWaiting) {
    started();

    // Asked before the loop starts: it does not wait, and the quit is spent.
    engine.quit();
    engine.run();
    EXPECT_EQ(web.loopsRun, 0);

    // The exit route's quit while a crashed page waits to come back.
    engine.pageGone(PageEnd::Crashed);
    bool quitRan = false;
    std::thread exitTask([&] {
        engine.dispatch([&] {
            quitRan = true;
            engine.quit();
        });
    });
    engine.run();
    exitTask.join();
    EXPECT_EQ(web.loopsRun, 1);
    EXPECT_TRUE(quitRan) << "the loop ended before it ran the exit route's quit";
    engine.destroy();
    web.advance(1h);
    EXPECT_TRUE(web.loads.empty()) << "reloaded after the window went";
    EXPECT_FALSE(web.recoveryIn());
}

TEST_F(Engine, ClosedWindowEndsTheLoopAndStopsRecovery) {
    started();
    engine.pageGone(PageEnd::Crashed);
    std::thread user([&] { engine.dispatch([&] { engine.windowClosed(); }); });
    engine.run();
    user.join();
    EXPECT_FALSE(web.recoveryIn());
    engine.pageGone(PageEnd::Crashed);
    engine.browserGone();
    EXPECT_FALSE(web.recoveryIn()) << "a recovery for a window that is gone";

    // Quit after the window closed, and a second run: neither waits.
    engine.quit();
    engine.run();
    EXPECT_EQ(web.loopsRun, 1);
}

}  // namespace
}  // namespace ovrin::window
