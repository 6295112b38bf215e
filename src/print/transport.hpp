#pragma once
// Hands a ticket's bytes to the printer: a raw TCP connection or a device
// file, each bounded in time so a printer that never reads cannot hold the
// caller. Blocking calls; any thread, one ticket per call.
#include <chrono>
#include <string_view>

#include "core/result.hpp"
#include "print/address.hpp"

namespace ovrin::print {

struct SendLimits {
    std::chrono::milliseconds connect{3000};  // to reach the printer
    std::chrono::milliseconds send{15000};    // for the whole ticket once connected
};

Result<> sendToPrinter(const Address& a, std::string_view bytes, const SendLimits& limits);

}  // namespace ovrin::print
