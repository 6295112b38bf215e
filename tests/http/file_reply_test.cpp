// A stored file's reply on its own: the range and validator rules a page
// request through the service cannot easily reach.
#include <gtest/gtest.h>

#include "http/file_reply.hpp"

using namespace ovrin::http;

TEST(FileReply, RangeHeaders) {
    struct Case {
        const char* header;
        std::size_t size;
        RangeResult want;
        std::size_t first = 0, last = 0;
    };
    const Case cases[] = {
        {"bytes=0-0", 10, RangeResult::ok, 0, 0},
        {"bytes=-20", 10, RangeResult::ok, 0, 9},  // a suffix longer than the file is all of it
        {"bytes=9-", 10, RangeResult::ok, 9, 9},
        {"bytes=-0", 10, RangeResult::unsatisfiable},
        {"bytes=10-", 10, RangeResult::unsatisfiable},
        {"bytes=0-", 0, RangeResult::unsatisfiable},
        {"bytes=-5", 0, RangeResult::unsatisfiable},
        // Ignored, so the whole file goes out.
        {"bytes=0-1,3-4", 10, RangeResult::none},
        {"bytes=5-3", 10, RangeResult::none},
        {"bytes=a-3", 10, RangeResult::none},
        {"bytes= 1-3", 10, RangeResult::none},
        {"bytes=1", 10, RangeResult::none},
        {"items=1-3", 10, RangeResult::none},
        {"bytes=9999999999999999999-", 10, RangeResult::none},  // would overflow
    };
    for (const auto& c : cases) {
        ByteRange r{99, 99};
        EXPECT_EQ(parseRange(c.header, c.size, r), c.want) << c.header;
        if (c.want == RangeResult::ok) {
            EXPECT_EQ(r.first, c.first) << c.header;
            EXPECT_EQ(r.last, c.last) << c.header;
        }
    }
}

TEST(FileReply, ValidatorsAndDates) {
    EXPECT_TRUE(etagMatches("*", "\"a\""));
    EXPECT_TRUE(etagMatches("\"x\", W/\"a\"", "\"a\""));
    EXPECT_TRUE(etagMatches("\"x\",\"a\"", "\"a\""));
    EXPECT_FALSE(etagMatches("\"ab\"", "\"a\""));
    EXPECT_FALSE(etagMatches("a", "\"a\""));
    EXPECT_FALSE(etagMatches("", "\"a\""));

    EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(FileReply, EmptyFileRangesAndNotModified) {
    const StoredFile empty{.content = "", .lasting = true, .etag = "\"e\"", .mtime = 0, .contentType = "text/plain"};
    Request req;
    req.head.set(bhttp::field::range, "bytes=0-");
    auto r = fileReply(req, empty);
    EXPECT_EQ(r.head.result_int(), 416);
    EXPECT_EQ(r.head[bhttp::field::content_range], "bytes */0");

    Request cond;
    cond.head.set(bhttp::field::if_none_match, "W/\"e\"");
    auto nm = fileReply(cond, empty);
    EXPECT_EQ(nm.head.result_int(), 304);
    EXPECT_EQ(nm.head.count(bhttp::field::content_type), 0u);
    EXPECT_EQ(nm.head.count(bhttp::field::last_modified), 0u);  // no time known, none claimed
    EXPECT_EQ(nm.head[bhttp::field::etag], "\"e\"");
}
