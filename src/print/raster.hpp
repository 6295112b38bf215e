#pragma once
// The ticket drawn as a one-bit picture with the page's own typeface through
// FreeType, so every letter prints whatever code pages a printer knows.
// A TicketRenderer is used by one thread at a time (FreeType's rule for one
// library instance); a Raster is a plain value.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "print/ticket.hpp"

namespace ovrin::print {

// Rows of packed dots, most significant bit first, 1 = black.
struct Raster {
    int width = 0;  // a multiple of 8
    int height = 0;
    std::vector<std::uint8_t> bits;

    int stride() const { return width / 8; }
    bool at(int x, int y) const { return (bits[static_cast<std::size_t>(y) * stride() + x / 8] >> (7 - x % 8)) & 1; }
};

class TicketRenderer {
public:
    // `faces`: font files in the order a letter is looked for (the page's
    // subsets); the bytes must outlive the renderer.
    static Result<std::unique_ptr<TicketRenderer>> New(const std::vector<std::string_view>& faces);
    ~TicketRenderer();
    TicketRenderer(const TicketRenderer&) = delete;
    TicketRenderer& operator=(const TicketRenderer&) = delete;

    // The ticket `width` dots wide (576 or 384).
    Raster render(const Ticket& t, int width);

    struct Impl;

private:
    explicit TicketRenderer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ovrin::print
