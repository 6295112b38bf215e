#pragma once
// One order ticket as the page shows it, in the guest's language: every
// text comes ready from the page (labels, amounts with their currency),
// so the printer only lays it out. Plain values; parseTicket is pure.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace ovrin::print {

struct TicketLine {
    std::string name;
    std::vector<std::string> options;
    int qty = 1;
    std::string amount;
};

struct Ticket {
    std::string title;        // the organization's name
    std::string service;      // dine-in or takeaway, in words
    std::string numberLabel;  // "Order number"
    std::string number;
    std::vector<TicketLine> lines;
    std::string totalLabel;
    std::string total;
    std::string note;   // an order ticket, not a fiscal receipt
    std::string when;   // date and time, stamped by the service
    bool test = false;  // a staff test ticket: the caller waits for the outcome
};

// Largest body the print route reads.
inline constexpr std::size_t kTicketBodyMax = 64 * 1024;

// The print route's JSON body, checked strictly: unknown members, wrong
// types, control characters, empty or oversize values fail with the name
// of the first bad member.
Result<Ticket> parseTicket(std::string_view body);

}  // namespace ovrin::print
