#pragma once
// The receipt printer: a bounded queue of tickets and the one thread that
// draws, encodes and sends them, retrying a printer that is off for a short
// while before dropping the ticket with one log line. Nobody who queues a
// ticket ever waits for the printer.
// Thread rules: submit from any thread; destroying the Printer stops its
// thread (the ticket being sent is cut off by its time limit at the latest)
// and drops what is still queued.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "print/address.hpp"
#include "print/ticket.hpp"
#include "print/transport.hpp"

namespace ovrin::print {

struct PrinterLimits {
    std::size_t queue = 16;                      // tickets waiting; more are refused at once
    int attempts = 3;                            // sends of one ticket before it is dropped
    std::chrono::milliseconds retryPause{2000};  // before the 2nd try; doubled before each further one
    SendLimits send;
};

class Printer {
public:
    // Told once what became of a ticket.
    using Done = std::function<void(const Result<>&)>;

    // Loads the faces (their bytes must outlive the Printer) and starts the
    // thread; fails when the faces are bad.
    static Result<std::unique_ptr<Printer>> start(Address a, const std::vector<std::string_view>& faces,
                                                  PrinterLimits limits = {});
    virtual ~Printer() = default;

    // Queues a ticket; fails at once when the queue is full.
    virtual Result<> submit(Ticket t, Done done = {}) = 0;
    virtual const Address& address() const = 0;
};

}  // namespace ovrin::print
