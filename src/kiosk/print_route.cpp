#include "kiosk/print_route.hpp"

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>

#include "core/log.hpp"
#include "kiosk/reply.hpp"

namespace ovrin::kiosk {

namespace {

// The log's local date and time, to the minute: "2026/12/17 14:05".
std::string localTimeText() { return logTimestamp(std::time(nullptr)).substr(0, 16); }

// Where a test ticket's outcome meets the request that waits for it; shared,
// since a request that gave up leaves before the printer answers.
struct Outcome {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<>> result;
};

}  // namespace

http::Response PrintRoute::handle(http::Request& req) {
    if (!printer_) return jsonError(409, "Printer sozlanmagan");
    if (req.bodyCut || req.bodyError || req.body.size() > print::kTicketBodyMax)
        return jsonError(400, "Chek maʼlumoti noto‘g‘ri: juda katta");
    auto ticket = print::parseTicket(req.body);
    if (!ticket) return jsonError(400, ticket.error().message);
    ticket->when = localTimeText();

    if (!ticket->test) {
        if (auto queued = printer_->submit(std::move(*ticket)); !queued) return jsonError(503, queued.error().message);
        return http::Response(202);
    }

    auto outcome = std::make_shared<Outcome>();
    auto queued = printer_->submit(std::move(*ticket), [outcome](const Result<>& r) {
        std::lock_guard lk(outcome->mu);
        outcome->result = r;
        outcome->cv.notify_all();
    });
    if (!queued) return jsonError(503, queued.error().message);
    std::unique_lock lk(outcome->mu);
    auto until = std::chrono::steady_clock::now() + testWait_;
    while (!outcome->result && std::chrono::steady_clock::now() < until && req.alive())
        outcome->cv.wait_for(lk, std::chrono::milliseconds(200));
    if (!outcome->result) return jsonError(504, "Printer javob bermadi");
    if (!*outcome->result) return jsonError(502, "Chek chop etilmadi: " + outcome->result->error().message);
    return http::Response(204);
}

}  // namespace ovrin::kiosk
