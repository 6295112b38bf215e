// Reads and writes on a non-blocking socket that end by the stream's
// deadline (see deadline_stream.hpp). One thread per stream.
#include "http/deadline_stream.hpp"

#include <boost/asio/error.hpp>

#include <algorithm>
#include <array>

namespace ovrin::http {

namespace net = boost::asio;
namespace beast = boost::beast;
using os::SocketFailure;

std::size_t DeadlineStream::readInto(void* data, std::size_t size, beast::error_code& ec) {
    if (pollFirst_) {
        pollFirst_ = false;
        if (!wait(false, ec)) return 0;
    }
    for (;;) {
        auto n = os::receiveSome(fd_, data, size);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) {
            ec = net::error::eof;
            return 0;
        }
        auto err = os::lastSocketError();
        if (err.kind != SocketFailure::retry) {
            ec = beast::error_code(err.code, boost::system::system_category());
            return 0;
        }
        if (!wait(false, ec)) return 0;
    }
}

bool DeadlineStream::writeAll(std::initializer_list<std::string_view> pieces) {
    std::array<std::string_view, 4> rest{};
    std::size_t cnt = 0;
    for (auto p : pieces)
        if (!p.empty() && cnt < rest.size()) rest[cnt++] = p;
    std::size_t first = 0;
    while (first < cnt) {
        auto n = os::sendSome(fd_, rest.data() + first, cnt - first);
        if (n < 0) {
            if (os::lastSocketError().kind != SocketFailure::retry) return false;
            beast::error_code ec;
            if (!wait(true, ec)) return false;
            continue;
        }
        auto left = static_cast<std::size_t>(n);
        while (first < cnt && left >= rest[first].size()) left -= rest[first++].size();
        if (first < cnt) rest[first].remove_prefix(left);
    }
    return true;
}

bool DeadlineStream::wait(bool forWrite, beast::error_code& ec) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        if (left <= 0) {
            ec = beast::error::timeout;
            return false;
        }
        int r = os::waitReady(fd_, forWrite, static_cast<int>(std::min<long long>(left, 1'000'000)));
        if (r > 0) return true;
        if (r < 0) {
            auto err = os::lastSocketError();
            if (err.kind == SocketFailure::retry) continue;
            ec = beast::error_code(err.code, boost::system::system_category());
            return false;
        }
    }
}

}  // namespace ovrin::http
