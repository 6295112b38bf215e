#pragma once
// One gzip or zlib stream decoded a piece at a time, for the HTTP client's
// compressed replies. Owns its zlib state.
// Thread rules: one stream per object, on one thread at a time.
#include <zlib.h>

#include <functional>
#include <string_view>

namespace ovrin::http {

class Inflater {
public:
    Inflater() = default;
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // False when zlib cannot start; the header (zlib or gzip) is detected
    // from the data.
    bool start();
    // Decodes `in`, handing each decoded piece to `keep`. False when the
    // data is not a valid stream or `keep` asked to stop. Bytes after the
    // stream's end are ignored.
    bool feed(std::string_view in, const std::function<bool(std::string_view)>& keep);

    // The stream's own end (and checksum) was reached.
    bool ended() const { return ended_; }
    bool broken() const { return broken_; }
    // No byte of the stream has been taken yet.
    bool untouched() const { return zs_.total_in == 0; }

private:
    z_stream zs_{};
    bool active_ = false;
    bool ended_ = false;
    bool broken_ = false;
};

}  // namespace ovrin::http
