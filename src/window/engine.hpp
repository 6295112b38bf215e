#pragma once
// The policy of the kiosk window's web view, written once for every system:
// the queue of functions for the UI thread, the lock on the home page's
// origin, bringing back a page whose process died or hangs (when, and how
// long to wait), and quitting. Each system's host owns one WindowEngine and
// does only the mechanics, behind WebViewBackend: loading an address,
// making its web view again, one-shot timers, running and stopping its loop,
// waking the UI thread; it reports what its web view tells it back here.
//
// Thread rules: the engine lives on the UI thread (the one that made it and
// runs the loop); dispatch() and quit() may be called from any thread. The
// back-end is called on the UI thread, except wake(), which may come from
// any thread under the queue's lock.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/thread_annotations.hpp"
#include "window/recovery.hpp"

namespace ovrin::window {

// Functions queued for the UI thread, in order. Shared with whatever wakes
// the UI thread (an idle source, a posted message), which may outlive the
// engine: once closed, nothing more is queued and nothing queued runs.
class DispatchQueue {
public:
    // Asks the UI thread to call drain() soon; false when it could not (the
    // next post asks again). Called under the queue's lock, from any thread.
    using Wake = std::function<bool(const std::shared_ptr<DispatchQueue>&)>;

    explicit DispatchQueue(Wake wake) : wake_(std::move(wake)) {}

    // Any thread.
    void post(const std::shared_ptr<DispatchQueue>& self, std::function<void()> f);
    // UI thread: runs what is queued, in order; stops once the queue is
    // closed, so a function that took the window down ends the batch.
    void drain();
    void close();
    bool closed() const;

private:
    mutable Mutex mu_;
    std::deque<std::function<void()>> items_ GUARDED_BY(mu_);
    bool woken_ GUARDED_BY(mu_) = false;
    bool closed_ GUARDED_BY(mu_) = false;
    Wake wake_;
};

// The answer to one "are you there" asked of the page's process. Kept by the
// back-end until the page answers; safe to use after the engine is gone.
class PageAnswer {
public:
    struct Probe {
        bool pending = false;
        unsigned generation = 0;
        RecoveryPolicy::Clock::time_point sent{};
    };
    PageAnswer(std::shared_ptr<Probe> probe, unsigned generation) : probe_(std::move(probe)), generation_(generation) {}
    // Any answer, even an error, means the process is alive and its thread
    // free. An answer to a question asked before the page was brought back
    // counts for nothing.
    void answered() const {
        if (probe_->generation == generation_) probe_->pending = false;
    }

private:
    std::shared_ptr<Probe> probe_;
    unsigned generation_;
};

// What a system's web view does for the engine. UI thread, except wake.
class WebViewBackend {
public:
    enum class Timer { Recovery, Probe };

    // The main frame loads `url`.
    virtual void load(const std::string& url) = 0;
    // The whole web view is made again (its browser process died); when it
    // is back the back-end calls WindowEngine::loadHome().
    virtual void recreate() = 0;
    // One-shot; starting a running timer starts it afresh. The back-end
    // calls WindowEngine::timerFired when it is due.
    virtual void startTimer(Timer timer, std::chrono::milliseconds after) = 0;
    virtual void cancelTimer(Timer timer) = 0;
    // Runs the UI thread's loop until stopLoop().
    virtual void runLoop() = 0;
    virtual void stopLoop() = 0;
    // See DispatchQueue::Wake.
    virtual bool wake(const std::shared_ptr<DispatchQueue>& queue) = 0;
    // Only for a runtime that does not report a silent page by itself:
    // asks the page's process to answer, and ends that process (reported
    // back as WindowEngine::pageGone(PageEnd::EndedByUs)).
    virtual void askPage(PageAnswer answer) { answer.answered(); }
    virtual void endPage() {}

protected:
    ~WebViewBackend() = default;
};

class WindowEngine {
public:
    using Clock = RecoveryPolicy::Clock;

    // A runtime that does not report a silent page itself is asked this
    // often, once the page has started, and counts as hung when its answer
    // is this late. A kiosk page never blocks for seconds.
    static constexpr std::chrono::milliseconds kProbeEvery{3000};
    static constexpr std::chrono::seconds kHangLimit{10};

    struct Options {
        // The runtime's name in the log, where its browser is made again.
        std::string_view runtime;
        // Its runtime does not report a silent page: the engine asks it.
        bool askPage = false;
        RecoveryPolicy::Now now = &Clock::now;
    };

    WindowEngine(WebViewBackend& backend, const Options& options);
    ~WindowEngine();
    WindowEngine(const WindowEngine&) = delete;
    WindowEngine& operator=(const WindowEngine&) = delete;

    // ---- what the kiosk window asks (WebViewHost) ----

    // Loads the page and keeps the main frame on its origin from then on.
    void navigate(const std::string& url);
    // Runs the loop until quit() or until the window is gone; at once when
    // either came first. The quit is spent when it returns.
    void run();
    // Any thread; dropped once destroyed.
    void dispatch(std::function<void()> f);
    // Any thread; from another one it is dispatched.
    void quit();
    // Before the back-end takes its window down: nothing queued runs and no
    // timer fires any more.
    void destroy();

    // ---- what the back-end reports ----

    // The window went: closed by the user, or taken down by destroy().
    void windowClosed();
    enum class PageEnd { Crashed, OutOfMemory, EndedByUs };
    // The page's process is gone: the home page is loaded again.
    void pageGone(PageEnd why);
    // The runtime's browser process is gone: the web view is made again.
    void browserGone();
    // The runtime reports the page silent (it repeats that while it lasts).
    void pageUnresponsive();
    // The page's document has committed: it has started.
    void loadCommitted();
    enum class Frame { Main, Sub, Unknown };
    // Whether a frame may go to `url`; a refusal is logged. Frames may be
    // empty (about:blank, about:srcdoc), the page itself never, unless the
    // runtime cannot say which frame asks.
    bool navigationAllowed(std::string_view url, Frame frame) const;
    void timerFired(WebViewBackend::Timer timer);
    // The home page loads in a new page process: the start grace begins.
    void loadHome();
    // The web view could not be made again: the same recovery, tried again
    // `after` this long, is not a new failure.
    void retryRecreate(std::chrono::milliseconds after);

    // ---- questions ----

    bool closed() const { return closed_; }
    bool quitAsked() const { return quitAsked_; }
    bool running() const { return running_; }
    const std::string& homeURL() const { return homeURL_; }
    // The queue the back-end wakes the UI thread for.
    void drain() { queue_->drain(); }

private:
    enum class Recovery { None, Reload, Recreate };
    void recover(Recovery how);
    void probe();
    bool onUIThread() const { return std::this_thread::get_id() == uiThread_; }

    WebViewBackend& backend_;
    std::string runtime_;
    bool askPage_;
    RecoveryPolicy::Now now_;
    std::thread::id uiThread_ = std::this_thread::get_id();
    std::shared_ptr<DispatchQueue> queue_;

    std::string homeURL_;
    std::string homeOrigin_;

    bool running_ = false;
    bool quitAsked_ = false;
    bool closed_ = false;  // the window is gone

    RecoveryPolicy policy_;
    Recovery pending_ = Recovery::None;  // the recovery that waits, if any
    std::chrono::milliseconds delay_{0};
    bool probing_ = false;
    std::shared_ptr<PageAnswer::Probe> probe_ = std::make_shared<PageAnswer::Probe>();
};

}  // namespace ovrin::window
