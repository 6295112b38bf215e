#pragma once
// Where the receipt printer is and how wide its paper is, as the start-up
// reads it from -printer / OVRIN_PRINTER and OVRIN_PRINTER_WIDTH. Pure
// values and functions; any thread.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace ovrin::print {

enum class Link {
    tcp,      // raw TCP, as network printers take ESC/POS on port 9100
    device,   // a device file such as /dev/usb/lp0
    spooler,  // a Windows printer, printed raw through the spooler
};

struct Address {
    Link link = Link::tcp;
    std::string host;  // tcp: a name, an IPv4 address or an IPv6 one without brackets
    std::uint16_t port = 9100;
    std::string target;  // device: the path; spooler: the printer's name
    int paperMm = 80;    // 80 or 58

    // Dots across the printable width at 203 dpi.
    int dots() const { return paperMm == 58 ? 384 : 576; }
    // "tcp://host:9100", "/dev/usb/lp0" or "printer:NAME", then " 80 mm".
    std::string describe() const;
};

inline constexpr std::uint16_t kDefaultPort = 9100;

// A non-blank, trimmed value of -printer / OVRIN_PRINTER: tcp://HOST[:PORT],
// an absolute device path, or printer:NAME (Windows only).
Result<Address> parseAddress(std::string_view value);
// OVRIN_PRINTER_WIDTH, trimmed: empty means 80; else 80 or 58.
Result<int> parsePaperWidth(std::string_view value);

}  // namespace ovrin::print
