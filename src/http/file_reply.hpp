#pragma once
// A stored file as an HTTP reply, the way a web server serves one: its
// validators (ETag, Last-Modified), a conditional GET (If-None-Match), and a
// single byte range (Range, If-Range). Nothing of where the file comes from.
// Pure functions; any thread.
#include <cstddef>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace ovrin::http {

struct StoredFile {
    std::string_view content;
    // The bytes outlive the reply (compiled in): sent without a copy.
    bool lasting = false;
    std::string_view etag;  // strong validator, quoted
    long long mtime = 0;    // seconds since the epoch, 0 when unknown
    std::string_view contentType;
};

// The reply to a GET or HEAD of `file`: 200, 304, 206 or 416. `reply` holds
// the caller's own headers, kept on every answer but the 416.
Response fileReply(const Request& req, const StoredFile& file, Response reply = Response(200));

// True when an If-None-Match list names `etag` (weakly) or is "*".
bool etagMatches(std::string_view list, std::string_view etag);

// A single "bytes=a-b" range of a file of `size` bytes. Several ranges, or
// a malformed header, are ignored and the whole file served, as the RFC
// allows.
struct ByteRange {
    std::size_t first = 0, last = 0;
};
enum class RangeResult { none, ok, unsatisfiable };
RangeResult parseRange(std::string_view header, std::size_t size, ByteRange& out);

// An IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(long long secondsSinceEpoch);

}  // namespace ovrin::http
