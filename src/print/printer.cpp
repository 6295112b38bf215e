#include "print/printer.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/log.hpp"
#include "print/escpos.hpp"
#include "print/raster.hpp"

namespace ovrin::print {

namespace {

class QueuedPrinter final : public Printer {
public:
    QueuedPrinter(Address a, std::unique_ptr<TicketRenderer> renderer, PrinterLimits limits)
        : address_(std::move(a)), renderer_(std::move(renderer)), limits_(limits) {
        thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    ~QueuedPrinter() override {
        thread_.request_stop();
        wake_.notify_all();
        thread_.join();
    }

    Result<> submit(Ticket t, Done done) override {
        {
            std::lock_guard lk(mu_);
            if (queue_.size() >= limits_.queue) {
                logf("chek navbati to‘la — {} raqamli chek chop etilmaydi", t.number);
                return fail("Printer navbati to‘la");
            }
            queue_.push_back({std::move(t), std::move(done)});
        }
        wake_.notify_one();
        return {};
    }

    const Address& address() const override { return address_; }

private:
    struct Job {
        Ticket ticket;
        Done done;
    };

    void run(std::stop_token stop) {
        for (;;) {
            Job job;
            {
                std::unique_lock lk(mu_);
                wake_.wait(lk, stop, [&] { return !queue_.empty(); });
                if (stop.stop_requested()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            Result<> r = print(job.ticket, stop);
            if (!r) logf("chek chop etilmadi ({} raqam): {}", job.ticket.number, r.error().message);
            if (job.done) job.done(r);
        }
    }

    Result<> print(const Ticket& t, std::stop_token stop) {
        std::string bytes = encodeTicket(renderer_->render(t, address_.dots()));
        Result<> r = fail("urinish yo‘q");
        auto pause = limits_.retryPause;
        for (int attempt = 1; attempt <= limits_.attempts; ++attempt) {
            r = sendToPrinter(address_, bytes, limits_.send);
            if (r || attempt == limits_.attempts) break;
            // Waits out the pause, or ends it early when the Printer goes.
            std::unique_lock lk(mu_);
            if (wake_.wait_for(lk, stop, pause, [] { return false; }), stop.stop_requested()) break;
            pause *= 2;
        }
        return r;
    }

    const Address address_;
    std::unique_ptr<TicketRenderer> renderer_;  // the printer thread's alone
    const PrinterLimits limits_;
    std::mutex mu_;
    std::condition_variable_any wake_;
    std::deque<Job> queue_;
    std::jthread thread_;
};

}  // namespace

Result<std::unique_ptr<Printer>> Printer::start(Address a, const std::vector<std::string_view>& faces,
                                                PrinterLimits limits) {
    auto renderer = TicketRenderer::New(faces);
    if (!renderer) return std::unexpected(renderer.error());
    return std::unique_ptr<Printer>(new QueuedPrinter(std::move(a), std::move(*renderer), limits));
}

}  // namespace ovrin::print
