#pragma once
// The print route, POST /local/print: the page sends the order ticket its
// done screen shows (or a staff test ticket); the route checks it, stamps
// the time and queues it for the receipt printer. A guest's ticket is
// answered at once (202); a test ticket waits for the printer's outcome.
// Thread rules: setPrinter before serving; handle on any connection thread.
#include <chrono>
#include <memory>

#include "http/message.hpp"
#include "print/printer.hpp"

namespace ovrin::kiosk {

class PrintRoute {
public:
    void setPrinter(std::unique_ptr<print::Printer> p) { printer_ = std::move(p); }
    // Longest a test ticket's request waits for the printer; tests shorten it.
    void setTestWait(std::chrono::milliseconds d) { testWait_ = d; }
    bool configured() const { return printer_ != nullptr; }

    http::Response handle(http::Request& req);

private:
    std::unique_ptr<print::Printer> printer_;
    std::chrono::milliseconds testWait_{30000};
};

}  // namespace ovrin::kiosk
