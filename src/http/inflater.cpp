#include "http/inflater.hpp"

namespace ovrin::http {

Inflater::~Inflater() {
    if (active_) inflateEnd(&zs_);
}

bool Inflater::start() {
    // 15 + 32: a zlib or gzip header, detected from the data.
    active_ = inflateInit2(&zs_, 15 + 32) == Z_OK;
    return active_;
}

bool Inflater::feed(std::string_view in, const std::function<bool(std::string_view)>& keep) {
    if (ended_) return true;
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs_.avail_in = static_cast<uInt>(in.size());
    char out[64 * 1024];
    while (zs_.avail_in > 0 && !ended_) {
        zs_.next_out = reinterpret_cast<Bytef*>(out);
        zs_.avail_out = sizeof out;
        int r = inflate(&zs_, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) {
            broken_ = true;
            return false;
        }
        if (!keep(std::string_view(out, sizeof out - zs_.avail_out))) return false;
        if (r == Z_STREAM_END) ended_ = true;
        if (r == Z_BUF_ERROR && zs_.avail_out != 0) break;
    }
    return true;
}

}  // namespace ovrin::http
