/*
 * Escapes text and raw bytes for display, and checks UTF-8. utf8_length_at gives the length of one
 * well-formed UTF-8 sequence at a position, or 0, and both escape_text and is_valid_utf8 walk a
 * string by the lengths it returns. escape_text keeps valid printable UTF-8, doubles backslashes,
 * and writes \xNN for malformed bytes, C0 and C1 controls and DEL. escape_bytes writes a b'...'
 * literal that keeps only printable ASCII.
 */
#include "net/net_text.h"

namespace net_text {

namespace {

constexpr std::string_view WHITESPACE = " \t\n\r\f\v";

// Writes two lowercase hex digits, high nibble first: 0x1B becomes "\x1b".
void append_hex_escape(std::string& out, unsigned char byte) {
    constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

}  // namespace

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(WHITESPACE);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(WHITESPACE);
    // Example: "  ab \n" gives first 2 and last 3, so the result is "ab". Empty or all-whitespace
    // input returns an empty view.
    return text.substr(first, last - first + 1);
}

// Requires i < text.size(). Returns 0 for a stray continuation byte (0x80 to 0xBF), for leads C0
// and C1, which can only be overlong, and for F5 to FF.
std::size_t utf8_length_at(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned min_second = 0x80;
    unsigned max_second = 0xBF;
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
    // A sequence cut off by the end of the text returns 0 rather than reading past it.
    if (i + length > text.size()) {
        return 0;
    }
    // The second byte's range is narrowed for some leads: after E0 it must be at least A0, since
    // E0 80 80 would encode a value below U+0800.
    if (byte(i + 1) < min_second || byte(i + 1) > max_second) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

std::string escape_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8_length_at(text, i);
        // A bad byte is escaped alone and the scan resumes at the next byte. The truncated E2 82
        // at the end of a text gives "\xe2\x82", since the 82 is then a stray continuation byte.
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
        } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // C1 control characters U+0080 to U+009F.
            append_hex_escape(out, byte);
            append_hex_escape(out, static_cast<unsigned char>(text[i + 1]));
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

// Example: the bytes 41 27 00 give b'A\'\x00'; the quote is escaped because it would close the
// literal.
std::string escape_bytes(std::span<const std::uint8_t> bytes) {
    std::string out = "b'";
    for (const std::uint8_t byte : bytes) {
        switch (byte) {
            case '\\':
                out += "\\\\";
                break;
            case '\'':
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

// An empty text is valid; any position where no sequence starts makes the whole text invalid.
bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_length_at(text, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace net_text
