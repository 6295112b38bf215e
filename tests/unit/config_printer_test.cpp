// The receipt printer's settings: -printer beats OVRIN_PRINTER, values are
// trimmed, and every malformed address or width is refused.
#include <gtest/gtest.h>

#include <map>

#include "app/config.hpp"
#include "support/env.hpp"

using namespace ovrin;
using namespace ovrin::app;
using ovrin::testing::envOf;

// A device path as each system writes one.
#ifdef _WIN32
const std::string kDevice = "\\\\.\\LPT1";
#else
const std::string kDevice = "/dev/usb/lp0";
#endif

TEST(PrinterSetting, Table) {
    struct Case {
        std::string option, env, width;
        bool ok;
        std::string describe;  // "" when no printer
    } cases[] = {
        {"", "", "", true, ""},
        {"", "   ", "", true, ""},  // blank counts as unset
        {"", "", "58", true, ""},   // a width alone configures nothing
        {"", "", "bogus", true, ""},
        {"tcp://10.0.0.5", "", "", true, "tcp://10.0.0.5:9100 80 mm"},
        {"  tcp://printer.local:9101 ", "", "", true, "tcp://printer.local:9101 80 mm"},
        {"", "tcp://10.0.0.5:1", " 58 ", true, "tcp://10.0.0.5:1 58 mm"},
        {"tcp://[::1]:9100", "", "80", true, "tcp://[::1]:9100 80 mm"},
        {"tcp://a", "tcp://b", "", true, "tcp://a:9100 80 mm"},  // the option wins
        {" ", "tcp://b", "", true, "tcp://b:9100 80 mm"},        // a blank option does not
        {kDevice, "", "", true, kDevice + " 80 mm"},
        {"tcp://", "", "", false, ""},
        {"tcp://host:", "", "", false, ""},
        {"tcp://host:0", "", "", false, ""},
        {"tcp://host:65536", "", "", false, ""},
        {"tcp://host:91x", "", "", false, ""},
        {"tcp://host:9100/x", "", "", false, ""},
        {"tcp://ho st", "", "", false, ""},
        {"tcp://[::1", "", "", false, ""},
        {"tcp://[zz]:1", "", "", false, ""},
        {"http://host", "", "", false, ""},
        {"host:9100", "", "", false, ""},
        {"lp0", "", "", false, ""},
        {kDevice + "\n", "", "", true, kDevice + " 80 mm"},  // trimmed
        {"/dev/usb\x01lp0", "", "", false, ""},
        {"printer:", "", "", false, ""},
        {"tcp://host", "", "76", false, ""},
        {"tcp://host", "", "80mm", false, ""},
    };
    for (const auto& c : cases) {
        Options o;
        o.printer = c.option;
        auto r = printerSetting(o, envOf({{"OVRIN_PRINTER", c.env}, {"OVRIN_PRINTER_WIDTH", c.width}}));
        std::string label = c.option + "|" + c.env + "|" + c.width;
        // Stops at the first row that differs, since the code below relies on `r` and the row
        // agreeing.
        ASSERT_EQ(r.has_value(), c.ok) << label << (r ? "" : r.error().message);
        if (!r) {
            EXPECT_NE(r.error().message.find("invalid value"), std::string::npos) << label;
            continue;
        }
        // Two layers: `r` holds a value when the settings are valid, and the optional inside it is
        // empty when they name no printer.
        EXPECT_EQ(r->has_value() ? (*r)->describe() : "", c.describe) << label;
    }
}

// The dots are not in proportion to the paper: 576 at 80 mm would make about 418 at 58 mm, yet 384
// is expected.
TEST(PrinterSetting, DotsFollowThePaper) {
    Options o;
    o.printer = "tcp://h";
    auto wide = printerSetting(o, envOf({}));
    auto narrow = printerSetting(o, envOf({{"OVRIN_PRINTER_WIDTH", "58"}}));
    // Checks both layers of each result before the double dereference below.
    ASSERT_TRUE(wide && *wide && narrow && *narrow);
    EXPECT_EQ((*wide)->dots(), 576);
    EXPECT_EQ((*narrow)->dots(), 384);
}

// The same text is accepted on one system and refused on the other. The blank inside the name must
// survive, as only the ends are trimmed.
TEST(PrinterSetting, WindowsPrinterNameOnlyOnWindows) {
    Options o;
    o.printer = "printer:Kitchen POS-80";
    auto r = printerSetting(o, envOf({}));
#ifdef _WIN32
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->describe(), "printer:Kitchen POS-80 80 mm");
#else
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("Windows only"), std::string::npos);
#endif
}

TEST(PrinterSetting, OptionParsing) {
    auto a = parseOptions({"-printer", "tcp://x"});
    auto b = parseOptions({"--printer=/dev/usb/lp0"});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->printer, "tcp://x");
    EXPECT_EQ(b->printer, "/dev/usb/lp0");
    // With nothing after it, the option has no value and parsing fails.
    EXPECT_FALSE(parseOptions({"-printer"}));
}
