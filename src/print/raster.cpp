#include "print/raster.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MULTIPLE_MASTERS_H

#include <algorithm>
#include <string>

namespace ovrin::print {

namespace {

// Longest ticket drawn (about 1.5 m of paper); the route's limits keep a
// real one far below.
constexpr int kMaxHeight = 12000;

std::u32string decodeUTF8(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        char32_t cp = n == 1 ? c : c & (0x7f >> n);
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        out.push_back(cp);
        i += n;
    }
    return out;
}

struct Style {
    int px;      // size at 576 dots
    int weight;  // 100..900
};

constexpr Style kTitle{36, 700};
constexpr Style kBody{30, 400};
constexpr Style kBold{32, 700};
constexpr Style kSmall{26, 400};
constexpr Style kNumber{190, 800};

}  // namespace

struct TicketRenderer::Impl {
    FT_Library lib = nullptr;
    std::vector<FT_Face> faces;
    int sizeSet = 0, weightSet = 0;

    ~Impl() {
        for (FT_Face f : faces) FT_Done_Face(f);
        if (lib) FT_Done_FreeType(lib);
    }

    void use(int px, int weight) {
        if (px == sizeSet && weight == weightSet) return;
        for (FT_Face f : faces) {
            FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(px));
            FT_MM_Var* mm = nullptr;
            if (FT_HAS_MULTIPLE_MASTERS(f) && FT_Get_MM_Var(f, &mm) == 0) {
                std::vector<FT_Fixed> coords(mm->num_axis);
                for (FT_UInt a = 0; a < mm->num_axis; ++a) {
                    coords[a] = mm->axis[a].def;
                    if (mm->axis[a].tag == FT_MAKE_TAG('w', 'g', 'h', 't'))
                        coords[a] = std::clamp<FT_Fixed>(weight * 65536L, mm->axis[a].minimum, mm->axis[a].maximum);
                }
                FT_Set_Var_Design_Coordinates(f, mm->num_axis, coords.data());
                FT_Done_MM_Var(lib, mm);
            }
        }
        sizeSet = px;
        weightSet = weight;
    }

    // The first face that has the letter, with its glyph; a letter none has
    // comes from the first face's missing-glyph box.
    std::pair<FT_Face, FT_UInt> glyph(char32_t cp) const {
        for (FT_Face f : faces)
            if (FT_UInt g = FT_Get_Char_Index(f, cp)) return {f, g};
        return {faces.front(), 0};
    }

    int advance(char32_t cp) {
        auto [f, g] = glyph(cp);
        if (FT_Load_Glyph(f, g, FT_LOAD_DEFAULT) != 0) return 0;
        return static_cast<int>((f->glyph->advance.x + 32) >> 6);
    }
    int measure(std::u32string_view s) {
        int w = 0;
        for (char32_t c : s) w += advance(c);
        return w;
    }
};

namespace {

class Canvas {
public:
    Canvas(TicketRenderer::Impl& ft, int width) : ft_(ft), r_{width, 0, {}}, margin_(width / 48) {}

    int inner() const { return r_.width - 2 * margin_; }
    double scale() const { return r_.width / 576.0; }
    int px(Style s) const { return std::max(8, static_cast<int>(s.px * scale())); }

    void gap(int dots) { grow(y_ + static_cast<int>(dots * scale())), y_ += static_cast<int>(dots * scale()); }

    void rule() {
        int h = std::max(2, static_cast<int>(3 * scale()));
        gap(8);
        grow(y_ + h);
        for (int y = y_; y < y_ + h && y < r_.height; ++y)
            for (int x = margin_; x < r_.width - margin_; ++x) set(x, y);
        y_ += h;
        gap(10);
    }

    enum class Align { left, center, right };

    // Wrapped text; a word wider than the line is broken between letters.
    void para(std::string_view text, Style st, Align align, int indent = 0) {
        ft_.use(px(st), st.weight);
        for (const auto& line : wrap(decodeUTF8(text), inner() - indent)) row(line, align, indent);
    }

    // One row: `left` wrapped in the room `right` leaves, `right` on its first line.
    void pair(std::string_view left, std::string_view right, Style st) {
        ft_.use(px(st), st.weight);
        std::u32string r = decodeUTF8(right);
        int rw = ft_.measure(r);
        int room = std::max(inner() / 3, inner() - rw - static_cast<int>(16 * scale()));
        auto lines = wrap(decodeUTF8(left), room);
        if (lines.empty()) lines.emplace_back();
        int top = y_;
        row(lines.front(), Align::left, 0);
        int saved = y_;
        y_ = top;
        row(r, Align::right, 0);
        y_ = saved;
        for (std::size_t i = 1; i < lines.size(); ++i) row(lines[i], Align::left, 0);
    }

    // The order number, as large as the width allows up to its own size.
    void number(std::string_view text) {
        std::u32string s = decodeUTF8(text);
        int size = px(kNumber);
        ft_.use(size, kNumber.weight);
        while (size > px(kBold) && ft_.measure(s) > inner()) {
            size = size * 9 / 10;
            ft_.use(size, kNumber.weight);
        }
        for (const auto& line : wrap(s, inner())) row(line, Align::center, 0);
    }

    Raster take() {
        gap(24);
        return std::move(r_);
    }

private:
    void grow(int h) {
        h = std::min(h, kMaxHeight);
        if (h <= r_.height) return;
        r_.bits.resize(static_cast<std::size_t>(h) * r_.stride(), 0);
        r_.height = h;
    }
    void set(int x, int y) {
        if (x < 0 || y < 0 || x >= r_.width || y >= r_.height) return;
        r_.bits[static_cast<std::size_t>(y) * r_.stride() + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }

    std::vector<std::u32string> wrap(const std::u32string& s, int room) {
        std::vector<std::u32string> out;
        std::u32string line;
        int lineW = 0;
        int space = ft_.advance(U' ');
        std::size_t i = 0;
        while (i < s.size()) {
            if (s[i] == U' ') {
                ++i;
                continue;
            }
            std::size_t j = s.find(U' ', i);
            if (j == std::u32string::npos) j = s.size();
            std::u32string word = s.substr(i, j - i);
            int w = ft_.measure(word);
            if (!line.empty() && lineW + space + w <= room) {
                line += U' ';
                line += word;
                lineW += space + w;
            } else {
                if (!line.empty()) out.push_back(std::move(line));
                line.clear();
                lineW = 0;
                for (char32_t c : word) {  // a word too wide for any line
                    int cw = ft_.advance(c);
                    if (!line.empty() && lineW + cw > room) {
                        out.push_back(std::move(line));
                        line.clear();
                        lineW = 0;
                    }
                    line.push_back(c);
                    lineW += cw;
                }
            }
            i = j;
        }
        if (!line.empty()) out.push_back(std::move(line));
        return out;
    }

    void row(std::u32string_view s, Align align, int indent) {
        FT_Face f0 = ft_.faces.front();
        int ascent = static_cast<int>((f0->size->metrics.ascender + 63) >> 6);
        int height = static_cast<int>((f0->size->metrics.height + 63) >> 6);
        grow(y_ + height);
        int w = ft_.measure(s);
        int x = margin_ + indent;
        if (align == Align::center) x = margin_ + (inner() - w) / 2;
        if (align == Align::right) x = r_.width - margin_ - w;
        int baseline = y_ + ascent;
        for (char32_t c : s) {
            auto [f, g] = ft_.glyph(c);
            if (FT_Load_Glyph(f, g, FT_LOAD_DEFAULT) != 0) continue;
            FT_GlyphSlot slot = f->glyph;
            if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0) {
                const FT_Bitmap& b = slot->bitmap;
                for (unsigned by = 0; by < b.rows; ++by)
                    for (unsigned bx = 0; bx < b.width; ++bx)
                        if (b.buffer[by * static_cast<unsigned>(b.pitch) + bx] >= 128)
                            set(x + slot->bitmap_left + static_cast<int>(bx),
                                baseline - slot->bitmap_top + static_cast<int>(by));
            }
            x += static_cast<int>((slot->advance.x + 32) >> 6);
        }
        y_ += height;
    }

    TicketRenderer::Impl& ft_;
    Raster r_;
    int margin_;
    int y_ = 0;
};

}  // namespace

TicketRenderer::TicketRenderer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TicketRenderer::~TicketRenderer() = default;

Result<std::unique_ptr<TicketRenderer>> TicketRenderer::New(const std::vector<std::string_view>& faces) {
    auto impl = std::make_unique<Impl>();
    if (FT_Init_FreeType(&impl->lib) != 0) return fail("FreeType ishga tushmadi");
    for (auto bytes : faces) {
        FT_Face f = nullptr;
        if (FT_New_Memory_Face(impl->lib, reinterpret_cast<const FT_Byte*>(bytes.data()),
                               static_cast<FT_Long>(bytes.size()), 0, &f) != 0)
            return fail("shrift o‘qilmadi");
        impl->faces.push_back(f);
    }
    if (impl->faces.empty()) return fail("shrift yo‘q");
    return std::unique_ptr<TicketRenderer>(new TicketRenderer(std::move(impl)));
}

Raster TicketRenderer::render(const Ticket& t, int width) {
    Canvas c(*impl_, width);
    using A = Canvas::Align;
    c.gap(8);
    if (!t.title.empty()) c.para(t.title, kTitle, A::center);
    if (!t.service.empty()) c.para(t.service, kBody, A::center);
    c.gap(10);
    if (!t.numberLabel.empty()) c.para(t.numberLabel, kBody, A::center);
    c.number(t.number);
    if (!t.lines.empty()) c.rule();
    for (const auto& l : t.lines) {
        c.pair(std::to_string(l.qty) + " × " + l.name, l.amount, kBody);
        for (const auto& o : l.options) c.para("+ " + o, kSmall, A::left, static_cast<int>(24 * c.scale()));
        c.gap(6);
    }
    if (!t.total.empty() || !t.totalLabel.empty()) {
        c.rule();
        c.pair(t.totalLabel, t.total, kBold);
    }
    c.rule();
    if (!t.when.empty()) c.para(t.when, kSmall, A::center);
    if (!t.note.empty()) c.para(t.note, kSmall, A::center);
    return c.take();
}

}  // namespace ovrin::print
