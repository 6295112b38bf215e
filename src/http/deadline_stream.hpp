#pragma once
// A connected socket whose every read and write ends by one deadline, as
// Beast's synchronous read functions drive it (a SyncReadStream). The socket
// is non-blocking; waiting for readiness keeps the deadline.
// Thread rules: one connection thread owns a stream; it does not own the
// socket, which its listener closes.
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "os/sockets.hpp"

namespace ovrin::http {

class DeadlineStream {
public:
    using Clock = std::chrono::steady_clock;

    explicit DeadlineStream(os::Socket fd) : fd_(fd) {}
    void deadline(Clock::time_point t) { deadline_ = t; }
    // The next read waits for readiness before it tries the socket: for a
    // kept-alive connection whose client sends only after our reply.
    void pollBeforeNextRead() { pollFirst_ = true; }

    // Reads into the first non-empty buffer; 0 with `ec` set at the end of
    // the stream, on an error or at the deadline.
    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& bufs, boost::beast::error_code& ec) {
        ec = {};
        for (auto it = boost::asio::buffer_sequence_begin(bufs); it != boost::asio::buffer_sequence_end(bufs); ++it) {
            boost::asio::mutable_buffer b = *it;
            if (b.size() != 0) return readInto(b.data(), b.size(), ec);
        }
        return 0;
    }

    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& bufs) {
        boost::beast::error_code ec;
        auto n = read_some(bufs, ec);
        if (ec) throw boost::beast::system_error(ec);
        return n;
    }

    // Writes every byte of the pieces (at most four), or fails at the deadline.
    bool writeAll(std::initializer_list<std::string_view> pieces);

private:
    std::size_t readInto(void* data, std::size_t size, boost::beast::error_code& ec);
    bool wait(bool forWrite, boost::beast::error_code& ec);

    os::Socket fd_;
    bool pollFirst_ = false;
    Clock::time_point deadline_ = Clock::time_point::max();
};

}  // namespace ovrin::http
