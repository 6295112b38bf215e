#pragma once
// Hands a ticket's bytes to the printer: a raw TCP connection, a device
// file, or (on Windows) a printer of the spooler, each bounded in time so a
// printer that never reads cannot hold the caller. One file per system
// (linux/, windows/). Blocking calls; any thread, one ticket per call.
#include <chrono>
#include <string_view>

#include "core/result.hpp"
#include "print/address.hpp"

namespace ovrin::print {

struct SendLimits {
    std::chrono::milliseconds connect{3000};  // to reach the printer
    std::chrono::milliseconds send{15000};    // for the whole ticket once connected
    // The spooler's calls cannot be cut off: a raw job is waited for until
    // connect + send, then left to end by itself, and until it does every
    // further ticket fails at once.
};

Result<> sendToPrinter(const Address& a, std::string_view bytes, const SendLimits& limits);

// How this system names its printers in the setting: whether a value is a
// device path (/dev/… here, \\.\… on Windows), and whether a spooler
// takes printer:NAME.
bool isDevicePath(std::string_view value);
bool hasSpooler();

}  // namespace ovrin::print
