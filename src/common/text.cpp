/*
 * Small text helpers shared across the program: ASCII case and blank handling, UTF-8 validation,
 * escaping of outside text and bytes for log lines, and hexadecimal encoding and decoding.
 * utf8_length_at is the one UTF-8 decoder; is_valid_utf8, escape and fixed_field all step through
 * text with it, so its rules on what counts as a valid sequence hold in every one of them. The hex
 * tables and append_hex_escape are shared by the encoders and both escapers.
 */
#include "common/text.h"

#include <algorithm>

namespace text {

namespace {

constexpr char HEX_LOWER[] = "0123456789abcdef";
constexpr char HEX_UPPER[] = "0123456789ABCDEF";

// Always lower-case digits, so 0x1B becomes "\x1b" in both escape and escape_bytes.
void append_hex_escape(std::string& out, unsigned char byte) {
    out += "\\x";
    out += HEX_LOWER[byte >> 4];
    out += HEX_LOWER[byte & 0x0F];
}

std::string hex_with(std::span<const std::uint8_t> bytes, const char* digits) {
    std::string out;
    // Exactly two characters per byte, so one reservation is enough.
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

}  // namespace

std::string ascii_lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    // The size check comes first, so the three-iterator std::equal never reads past the end of
    // `b`.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(BLANKS);
    // An empty or all-blank input gives an empty view; otherwise "  ab \n" gives "ab".
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(BLANKS);
    return s.substr(first, last - first + 1);
}

bool all_blank(std::string_view s) {
    return s.find_first_not_of(BLANKS) == std::string_view::npos;
}

bool all_digits(std::string_view s) {
    // The empty string is rejected explicitly, because find_first_not_of on it would return npos.
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::size_t utf8_length_at(std::string_view s, std::size_t i) {
    if (i >= s.size())
        return 0;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned min_second = 0x80;
    unsigned max_second = 0xBF;
    // Leads 0xC0 and 0xC1 fall through to the final else, since they could only start overlong
    // two-byte forms; so do 0xF5 to 0xFF and stray continuation bytes (0x80 to 0xBF).
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            min_second = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            max_second = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            min_second = 0x90;
        } else if (lead == 0xF4) {
            max_second = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return 0;
    }
    // The length check must come before any continuation byte is read. For example, "é" is C3 A9
    // and gives 2.
    if (i + length > s.size())
        return 0;
    if (byte(i + 1) < min_second || byte(i + 1) > max_second)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    }
    return length;
}

bool is_valid_utf8(std::string_view s) {
    // An empty string is valid.
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t length = utf8_length_at(s, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string escape(std::string_view s) {
    std::string out;
    // Only a lower bound: escaped bytes grow the output.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto byte = static_cast<unsigned char>(s[i]);
        const std::size_t length = utf8_length_at(s, i);
        // A bad byte is escaped alone, and decoding resumes at the next byte, so a following valid
        // character is still kept.
        if (length == 0) {
            append_hex_escape(out, byte);
            ++i;
            continue;
        }
        if (length == 1) {
            if (byte == '\\') {
                out += "\\\\";
            } else if (byte < 0x20 || byte == 0x7F) {
                append_hex_escape(out, byte);
            } else {
                out += static_cast<char>(byte);
            }
        } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
            // C1 control characters U+0080 to U+009F.
            append_hex_escape(out, byte);
            // For example, the two bytes C2 85 become "\xc2\x85".
            append_hex_escape(out, static_cast<unsigned char>(s[i + 1]));
        } else {
            out.append(s.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string escape_bytes(std::span<const std::uint8_t> bytes) {
    std::string out = "b'";
    for (const std::uint8_t byte : bytes) {
        switch (byte) {
            case '\\':
                out += "\\\\";
                break;
            case '\'':
                // The quote is escaped, so the closing quote added after the loop always ends the
                // literal.
                out += "\\'";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (byte >= 0x20 && byte < 0x7F) {
                    out += static_cast<char>(byte);
                } else {
                    append_hex_escape(out, byte);
                }
        }
    }
    out += "'";
    return out;
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    return hex_with(bytes, HEX_LOWER);
}

std::string hex_encode_upper(std::span<const std::uint8_t> bytes) {
    return hex_with(bytes, HEX_UPPER);
}

bool hex_decode_into(std::string_view hex, std::span<std::uint8_t> out) {
    if (hex.size() != 2 * out.size())
        return false;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hex_value(hex[2 * i]);
        const int low = hex_value(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        // For example, the digits "a7" give 0xA7.
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view hex) {
    // An odd length is rejected before allocating; after that, the size check in hex_decode_into
    // always passes.
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(hex.size() / 2);
    if (!hex_decode_into(hex, bytes))
        return std::nullopt;
    return bytes;
}

std::string fixed_field(std::string_view value, std::size_t width) {
    std::size_t cut = 0;
    while (cut < value.size()) {
        // An invalid byte still advances by one, so the loop always moves forward.
        const std::size_t length = std::max<std::size_t>(utf8_length_at(value, cut), 1);
        // A character that would cross the width is dropped whole. For example, "añ" in width 2
        // keeps "a" and gives "a ".
        if (cut + length > width) {
            break;
        }
        cut += length;
    }
    std::string field(value.substr(0, cut));
    // This pads a short value with blanks; the result is always exactly `width` bytes.
    field.resize(width, ' ');
    return field;
}

}  // namespace text
