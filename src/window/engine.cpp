#include "window/engine.hpp"

#include "core/log.hpp"
#include "window/origin.hpp"

namespace ovrin::window {

void DispatchQueue::post(const std::shared_ptr<DispatchQueue>& self, std::function<void()> f) {
    MutexLock lk(mu_);
    if (closed_) return;
    items_.push_back(std::move(f));
    // One wake-up for any number of queued functions.
    if (!woken_) woken_ = wake_(self);
}

void DispatchQueue::drain() {
    std::deque<std::function<void()>> batch;
    {
        MutexLock lk(mu_);
        batch.swap(items_);
        woken_ = false;
    }
    for (auto& f : batch) {
        f();
        if (closed()) break;
    }
}

void DispatchQueue::close() {
    MutexLock lk(mu_);
    closed_ = true;
    items_.clear();
}

bool DispatchQueue::closed() const {
    MutexLock lk(mu_);
    return closed_;
}

WindowEngine::WindowEngine(WebViewBackend& backend, const Options& options)
    : backend_(backend),
      runtime_(options.runtime),
      askPage_(options.askPage),
      now_(options.now),
      queue_(std::make_shared<DispatchQueue>(
          [this](const std::shared_ptr<DispatchQueue>& q) { return backend_.wake(q); })),
      policy_(options.now) {}

WindowEngine::~WindowEngine() {
    // Whatever still holds the queue (an idle source, a late caller) finds
    // it closed and never reaches the back-end.
    queue_->close();
}

void WindowEngine::navigate(const std::string& url) {
    homeURL_ = url;
    homeOrigin_ = originOf(url);
    loadHome();
    if (askPage_ && !probing_) {
        probing_ = true;
        backend_.startTimer(WebViewBackend::Timer::Probe, kProbeEvery);
    }
}

void WindowEngine::run() {
    if (!quitAsked_ && !closed_) {
        running_ = true;
        backend_.runLoop();
        running_ = false;
    }
    quitAsked_ = false;
}

void WindowEngine::dispatch(std::function<void()> f) { queue_->post(queue_, std::move(f)); }

void WindowEngine::quit() {
    if (!onUIThread()) {
        // The loop belongs to the UI thread.
        dispatch([this] { quit(); });
        return;
    }
    quitAsked_ = true;
    // Outside the loop nothing is posted: run() sees the request, and a
    // message left behind would end the next wait instead.
    if (running_) backend_.stopLoop();
}

void WindowEngine::destroy() {
    queue_->close();
    if (pending_ != Recovery::None) backend_.cancelTimer(WebViewBackend::Timer::Recovery);
    pending_ = Recovery::None;
    if (probing_) backend_.cancelTimer(WebViewBackend::Timer::Probe);
    probing_ = false;
    // The window that goes now is taken down, not closed: the loop is
    // not asked to end for it.
    closed_ = true;
}

void WindowEngine::windowClosed() {
    if (closed_) return;
    destroy();
    // Closed by the user (close button, Alt+F4): the loop ends with it.
    if (running_) backend_.stopLoop();
}

void WindowEngine::pageGone(PageEnd why) {
    probe_->pending = false;
    ++probe_->generation;
    // A hang ended by us was logged when it was found.
    if (why != PageEnd::EndedByUs)
        logf("oyna: sahifa jarayoni to'xtadi ({}) — qayta yuklanadi",
             why == PageEnd::OutOfMemory ? "xotira yetmadi" : "qulab tushdi");
    recover(Recovery::Reload);
}

void WindowEngine::browserGone() {
    logf("oyna: {} brauzer jarayoni to'xtadi — qayta yaratiladi", runtime_);
    recover(Recovery::Recreate);
}

void WindowEngine::pageUnresponsive() {
    // A report while the page is already coming back adds nothing;
    // otherwise the recovery policy says when a silent page is hung.
    if (pending_ != Recovery::None || !policy_.unresponsive()) return;
    logLine("oyna: sahifa javob bermayapti — qayta yuklanadi");
    recover(Recovery::Reload);
}

void WindowEngine::loadCommitted() { policy_.committed(); }

bool WindowEngine::navigationAllowed(std::string_view url, Frame frame) const {
    // Empty frames are harmless and some pages make them.
    if (frame != Frame::Main && (url == "about:blank" || url == "about:srcdoc")) return true;
    std::string origin = originOf(url);
    if (!homeOrigin_.empty() && origin == homeOrigin_) return true;
    logf("oyna: {} manziliga o'tish rad etildi", origin.empty() ? "begona" : origin);
    return false;
}

void WindowEngine::recover(Recovery how) {
    if (closed_ || pending_ == how || pending_ == Recovery::Recreate) return;  // already coming
    if (pending_ == Recovery::None) {
        auto step = policy_.failed();
        delay_ = step.delay;
        if (step.inARow > 1 && how == Recovery::Recreate)
            logf("oyna: {} ketma-ket {}-marta qayta yaratiladi, {} ms dan keyin", runtime_, step.inARow,
                 delay_.count());
        else if (step.inARow > 1)
            logf("oyna: sahifa ketma-ket {}-marta qayta yuklanadi, {} ms dan keyin", step.inARow, delay_.count());
    }
    // Otherwise the browser went too while a reload waited: one failure
    // still, and a new web view comes instead, after that failure's wait.
    pending_ = how;
    backend_.startTimer(WebViewBackend::Timer::Recovery, delay_);
}

void WindowEngine::retryRecreate(std::chrono::milliseconds after) {
    if (closed_) return;
    pending_ = Recovery::Recreate;
    backend_.startTimer(WebViewBackend::Timer::Recovery, after);
}

void WindowEngine::timerFired(WebViewBackend::Timer timer) {
    if (timer == WebViewBackend::Timer::Probe) {
        probe();
        return;
    }
    Recovery how = pending_;
    pending_ = Recovery::None;
    if (how == Recovery::None || closed_) return;
    policy_.recovered();
    // The home page, not the last address: a crash mid-navigation may have
    // left no page to reload.
    if (how == Recovery::Reload) loadHome();
    else backend_.recreate();
}

void WindowEngine::loadHome() {
    if (homeURL_.empty()) return;
    policy_.loadStarted();
    backend_.load(homeURL_);
}

void WindowEngine::probe() {
    if (closed_) return;
    backend_.startTimer(WebViewBackend::Timer::Probe, kProbeEvery);
    // No page process to ask while a recovery waits, nor while one starts.
    if (pending_ != Recovery::None || policy_.starting()) return;
    auto& p = *probe_;
    if (p.pending) {
        if (now_() - p.sent >= kHangLimit) {
            logLine("oyna: sahifa javob bermayapti — qayta yuklanadi");
            p.pending = false;
            ++p.generation;
            // Reported back as ended by us, which reloads.
            backend_.endPage();
        }
        return;
    }
    p.pending = true;
    p.sent = now_();
    backend_.askPage(PageAnswer(probe_, p.generation));
}

}  // namespace ovrin::window
