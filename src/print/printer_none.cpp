// The Windows edition has no FreeType yet: it reads the printer settings
// but prints nothing, and the print route says no printer is configured.
#include "print/printer.hpp"

namespace ovrin::print {

Result<std::unique_ptr<Printer>> Printer::start(Address, const std::vector<std::string_view>&, PrinterLimits) {
    return fail("bu nashrda chek chop etish yo‘q");
}

}  // namespace ovrin::print
