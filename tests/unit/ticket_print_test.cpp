// The order ticket from the route's body to the printer's bytes: strict
// reading of the body, the picture's width, and the ESC/POS stream.
#include <gtest/gtest.h>

#include <string>

#include "kiosk/files.hpp"
#include "print/escpos.hpp"
#include "print/raster.hpp"
#include "print/ticket.hpp"

using namespace ovrin;
using namespace ovrin::print;

namespace {

const std::string kGood = R"({"title":"Oqtepa","service":"Zalda","numberLabel":"Buyurtma raqami","number":"A-42",)"
                          R"("lines":[{"name":"Plov","options":["Katta"],"qty":2,"amount":"60 000 so‘m"}],)"
                          R"("totalLabel":"Jami","total":"60 000 so‘m","note":"Fiskal chek emas"})";

}  // namespace

TEST(TicketBody, ReadsAGoodOne) {
    auto t = parseTicket(kGood);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->number, "A-42");
    ASSERT_EQ(t->lines.size(), 1u);
    EXPECT_EQ(t->lines[0].qty, 2);
    EXPECT_EQ(t->lines[0].options, std::vector<std::string>{"Katta"});
    EXPECT_FALSE(t->test);
    EXPECT_TRUE(parseTicket(R"({"number":"1","lines":[],"test":true})")->test);
}

TEST(TicketBody, RefusesBadInput) {
    struct Case {
        std::string body, names;
    } cases[] = {
        {"", "JSON"},
        {"[1]", "JSON"},
        {"{\"number\":\"1\",\"lines\":[]", "JSON"},
        {R"({"lines":[]})", "number"},
        {R"({"number":"","lines":[]})", "number"},
        {R"({"number":"   ","lines":[]})", "number"},
        {R"({"number":42,"lines":[]})", "number"},
        {R"({"number":")" + std::string(500, '9') + R"(","lines":[]})", "number"},
        // 500 digits as a JSON number do not even parse as a number.
        {R"({"number":)" + std::string(500, '9') + R"(,"lines":[]})", "JSON"},
        {R"({"number":"1\u0007","lines":[]})", "number"},
        {R"({"number":"1"})", "lines"},
        {R"({"number":"1","lines":{}})", "lines"},
        {R"({"number":"1","lines":[],"title":"Caf\u001b@"})", "title"},
        {R"({"number":"1","lines":[],"note":"x\u0085y"})", "note"},
        {R"({"number":"1","lines":[],"total":60000})", "total"},
        {R"({"number":"1","lines":[],"test":"yes"})", "test"},
        {R"({"number":"1","lines":[],"deviceToken":"t"})", "deviceToken"},
        {R"({"number":"1","lines":[7]})", "lines[0]"},
        {R"({"number":"1","lines":[{"qty":1}]})", "lines[0].name"},
        {R"({"number":"1","lines":[{"name":"Plov\nx","qty":1}]})", "lines[0].name"},
        {R"({"number":"1","lines":[{"name":"Plov","qty":0}]})", "lines[0].qty"},
        {R"({"number":"1","lines":[{"name":"Plov","qty":1000}]})", "lines[0].qty"},
        {R"({"number":"1","lines":[{"name":"Plov","qty":1.5}]})", "lines[0].qty"},
        {R"({"number":"1","lines":[{"name":"Plov","qty":"2"}]})", "lines[0].qty"},
        {R"({"number":"1","lines":[{"name":"Plov","qty":1,"options":[1]}]})", "lines[0].options"},
        {R"({"number":"1","lines":[{"name":"Plov","qty":1,"options":"Katta"}]})", "lines[0].options"},
        {R"({"number":"1","lines":[{"name":"Plov","qty":1,"price":5}]})", "lines[0].price"},
        {R"({"number":"1","lines":[],"title":")" + std::string(513, 'a') + R"("})", "title"},
        {std::string(R"({"number":"1","lines":[],"title":")") + std::string(kTicketBodyMax, 'a') + "\"}", "katta"},
    };
    for (const auto& c : cases) {
        auto t = parseTicket(c.body);
        ASSERT_FALSE(t) << c.body.substr(0, 80);
        EXPECT_NE(t.error().message.find(c.names), std::string::npos)
            << c.body.substr(0, 80) << " → " << t.error().message;
    }
    // Bounds that are still good.
    std::string lines;
    for (int i = 0; i < 100; ++i) lines += std::string(i ? "," : "") + R"({"name":"x","qty":999})";
    EXPECT_TRUE(parseTicket(R"({"number":")" + std::string(20, '9') + R"(","lines":[)" + lines + "]}"));
    EXPECT_FALSE(parseTicket(R"({"number":"1","lines":[)" + lines + R"(,{"name":"x","qty":1}]})"));
}

TEST(TicketPicture, FillsThePaperWidthAndGrowsWithTheOrder) {
    auto r = TicketRenderer::New(kiosk::embeddedTypefaces());
    ASSERT_TRUE(r) << r.error().message;
    auto t = parseTicket(kGood);
    ASSERT_TRUE(t);
    for (int width : {576, 384}) {
        Raster pic = (*r)->render(*t, width);
        EXPECT_EQ(pic.width, width);
        ASSERT_GT(pic.height, 200);
        EXPECT_EQ(pic.bits.size(), static_cast<std::size_t>(pic.stride() * pic.height));
        int black = 0;
        for (auto b : pic.bits) black += __builtin_popcount(b);
        EXPECT_GT(black, 2000) << width;
    }
    // A name far wider than the paper wraps instead of running off it.
    Ticket longer = *t;
    longer.lines[0].name = std::string(40, 'W') + " " + std::string(40, 'M');
    Raster a = (*r)->render(*t, 576), b = (*r)->render(longer, 576);
    EXPECT_GT(b.height, a.height + 60);
    for (int y = 0; y < b.height; ++y) EXPECT_FALSE(b.at(575, y)) << "ink at the right edge, row " << y;
}

TEST(TicketBytes, ResetRasterBandsFeedCut) {
    Raster r{576, 300, std::vector<std::uint8_t>(72 * 300)};
    for (std::size_t i = 0; i < r.bits.size(); ++i) r.bits[i] = static_cast<std::uint8_t>(i * 7);
    std::string out = encodeTicket(r);
    ASSERT_TRUE(out.starts_with("\x1b\x40"));
    std::size_t at = 2;
    int rows = 0;
    while (at < out.size() && out.compare(at, 3, "\x1d\x76\x30") == 0) {
        ASSERT_LE(at + 8, out.size());
        EXPECT_EQ(out[at + 3], '\0');
        int x = static_cast<unsigned char>(out[at + 4]) | static_cast<unsigned char>(out[at + 5]) << 8;
        int y = static_cast<unsigned char>(out[at + 6]) | static_cast<unsigned char>(out[at + 7]) << 8;
        EXPECT_EQ(x, 72);
        EXPECT_GT(y, 0);
        EXPECT_LE(y, kBandRows);
        ASSERT_LE(at + 8 + static_cast<std::size_t>(x * y), out.size());
        EXPECT_EQ(
            0, out.compare(at + 8, static_cast<std::size_t>(x * y),
                           reinterpret_cast<const char*>(r.bits.data()) + rows * 72, static_cast<std::size_t>(x * y)));
        rows += y;
        at += 8 + static_cast<std::size_t>(x * y);
    }
    EXPECT_EQ(rows, 300);
    // Then the feed and the cut, and nothing after the cut.
    EXPECT_EQ(out.substr(at), std::string("\x1b\x64\x04\x1d\x56\x42\x00", 7));

    Raster narrow{384, 1, std::vector<std::uint8_t>(48)};
    std::string n = encodeTicket(narrow);
    EXPECT_EQ(n[6], 48);
    EXPECT_EQ(n[7], 0);
}
