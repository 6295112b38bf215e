#pragma once
// The print route, POST /local/print: the page sends the order ticket its
// done screen shows (or a staff test ticket); the route checks it, stamps
// the time and queues it for the receipt printer. A guest's ticket is
// answered at once (202); a test ticket waits for the printer's outcome.
// Thread rules: built before serving; handle on any connection thread.
#include <chrono>
#include <memory>

#include "http/message.hpp"
#include "kiosk/test_hooks.hpp"
#include "print/printer.hpp"

namespace ovrin::kiosk {

class PrintRoute {
public:
    // Without a printer the route says none is set.
    explicit PrintRoute(std::unique_ptr<print::Printer> printer = nullptr, const TestHooks& hooks = {})
        : printer_(std::move(printer)), testWait_(hooks.testTicketWait) {}
    bool configured() const { return printer_ != nullptr; }

    http::Response handle(http::Request& req);

private:
    std::unique_ptr<print::Printer> printer_;
    std::chrono::milliseconds testWait_;  // longest a test ticket's request waits for the printer
};

}  // namespace ovrin::kiosk
