#include "PluginProcessor/StateScreening.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace kelvane::stateScreening {
namespace {

constexpr std::uint32_t kMagic = 0x21324356; // "VC2!", little-endian, then the text's length
constexpr std::size_t kHeaderBytes = 8;

std::uint32_t littleEndian32(const unsigned char* p) noexcept {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

bool continuation(unsigned char b) noexcept { return (b & 0xc0) == 0x80; }

// Strict UTF-8 up to the first NUL (where JUCE's string ends): no overlong
// forms (JUCE would decode "\xC0\xBC" as '<'), no surrogates, nothing above
// U+10FFFF, no sequence cut off by the end. Then every byte below 0x80 is
// the character the reader sees, and every other byte belongs to a letter.
// Returns the text's length, or -1.
std::ptrdiff_t validUtf8Length(const unsigned char* p, std::size_t n) noexcept {
    std::size_t i = 0;
    while (i < n && p[i] != 0) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        unsigned char low = 0x80, high = 0xbf; // allowed range of the second byte
        if (b >= 0xc2 && b <= 0xdf) {
            extra = 1;
        } else if (b >= 0xe0 && b <= 0xef) {
            extra = 2;
            if (b == 0xe0) low = 0xa0;
            if (b == 0xed) high = 0x9f;
        } else if (b >= 0xf0 && b <= 0xf4) {
            extra = 3;
            if (b == 0xf0) low = 0x90;
            if (b == 0xf4) high = 0x8f;
        } else {
            return -1;
        }
        if (n - i <= extra) return -1;
        if (p[i + 1] < low || p[i + 1] > high) return -1;
        for (std::size_t k = 2; k <= extra; ++k)
            if (!continuation(p[i + k])) return -1;
        i += extra + 1;
    }
    return static_cast<std::ptrdiff_t>(i);
}

// A strict reader of the XML subset JUCE's writer produces (a header,
// comments, processing instructions, elements with quoted attributes, text,
// CDATA, the predefined entities and character references). It only counts
// nesting, iteratively; anything outside the subset is refused, so for every
// text it accepts JUCE's reader nests exactly as deep.
class Scanner {
public:
    Scanner(const unsigned char* text, std::size_t length) noexcept : p(text), n(length) {}

    bool document() noexcept {
        skipSpace();
        if (startsWith("<?xml") && !skipPast("?>")) return false;
        for (;;) {
            skipSpace();
            if (startsWith("<!--")) {
                if (!skipPast("-->")) return false;
            } else if (startsWith("<?")) {
                if (!skipPast("?>")) return false;
            } else {
                break;
            }
        }
        return at() == '<' && elements();
    }

private:
    int at(std::size_t ahead = 0) const noexcept { return i + ahead < n ? p[i + ahead] : 0; }

    bool startsWith(const char* s) const noexcept {
        const std::size_t len = std::strlen(s);
        return n - i >= len && std::memcmp(p + i, s, len) == 0;
    }

    bool skipPast(const char* terminator) noexcept {
        const std::size_t len = std::strlen(terminator);
        for (; n - i >= len; ++i)
            if (std::memcmp(p + i, terminator, len) == 0) {
                i += len;
                return true;
            }
        return false;
    }

    static bool isSpace(int c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // JUCE's identifier characters, ASCII only.
    static bool isNameChar(int c) noexcept {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.' || c == ':';
    }

    void skipSpace() noexcept {
        while (isSpace(at())) ++i;
    }

    bool name() noexcept {
        const std::size_t start = i;
        while (isNameChar(at())) ++i;
        return i > start;
    }

    // At '&': a predefined entity or a character reference. Unknown ones are
    // refused: without a document type JUCE keeps their names as text, and a
    // name starting with '<' as markup.
    bool entity() noexcept {
        ++i;
        for (const char* known : {"amp;", "lt;", "gt;", "quot;", "apos;"})
            if (startsWith(known)) {
                i += std::strlen(known);
                return true;
            }
        if (at() != '#') return false;
        ++i;
        const bool hex = at() == 'x';
        if (hex) ++i;
        int digits = 0;
        for (;; ++i, ++digits) {
            const int c = at();
            const bool digit = (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
            if (!digit) break;
        }
        if (digits == 0 || digits > (hex ? 6 : 7) || at() != ';') return false;
        ++i;
        return true;
    }

    bool quoted() noexcept {
        const int quote = at();
        ++i;
        for (;;) {
            const int c = at();
            if (c == quote) {
                ++i;
                return true;
            }
            if (c == 0 || c == '<') return false;
            if (c == '&') {
                if (!entity()) return false;
            } else {
                ++i;
            }
        }
    }

    // At the root's '<': reads up to the root's end.
    bool elements() noexcept {
        int depth = 0;
        for (;;) {
            // An opening tag.
            ++i;
            if (!name() || ++depth > kMaxDepth) return false;
            for (;;) {
                skipSpace();
                if (at() == '/' && at(1) == '>') {
                    i += 2;
                    --depth;
                    break;
                }
                if (at() == '>') {
                    ++i;
                    break;
                }
                if (!name()) return false;
                skipSpace();
                if (at() != '=') return false;
                ++i;
                skipSpace();
                if ((at() != '"' && at() != '\'') || !quoted()) return false;
            }
            // Content, up to the next opening tag or the root's end.
            for (;;) {
                if (depth == 0) return true;
                const int c = at();
                if (c == 0) return false;
                if (c == '&') {
                    if (!entity()) return false;
                } else if (c != '<') {
                    ++i;
                } else if (startsWith("<!--")) {
                    if (!skipPast("-->")) return false;
                } else if (startsWith("<![CDATA[")) {
                    if (!skipPast("]]>")) return false;
                } else if (startsWith("<?")) {
                    if (!skipPast("?>")) return false;
                } else if (startsWith("</")) {
                    i += 2;
                    if (!name()) return false;
                    skipSpace();
                    if (at() != '>') return false;
                    ++i;
                    --depth;
                } else {
                    break;
                }
            }
        }
    }

    const unsigned char* p;
    std::size_t n;
    std::size_t i = 0;
};

} // namespace

bool isSafeToParse(const void* data, int sizeInBytes) noexcept {
    if (data == nullptr || sizeInBytes <= static_cast<int>(kHeaderBytes)) return false;
    const auto size = static_cast<std::size_t>(sizeInBytes);
    if (size > kHeaderBytes + kMaxBytes + 1) return false; // the text, and the NUL after it
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (littleEndian32(bytes) != kMagic) return false;
    const auto declared = static_cast<std::int32_t>(littleEndian32(bytes + 4));
    if (declared <= 0) return false;
    // The reader takes the shorter of the declared length and what is there.
    const std::size_t length = std::min(size - kHeaderBytes, static_cast<std::size_t>(declared));
    if (length > kMaxBytes) return false;
    const std::ptrdiff_t text = validUtf8Length(bytes + kHeaderBytes, length);
    if (text <= 0) return false;
    return Scanner(bytes + kHeaderBytes, static_cast<std::size_t>(text)).document();
}

} // namespace kelvane::stateScreening
