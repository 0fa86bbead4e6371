#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Small text helpers that every layer needs, each written once: blanks and trimming, escaping for
// log lines, hexadecimal text and UTF-8 checks.
namespace text {

// The blanks that trimming removes: space, tab, line feed, carriage return, form feed and vertical
// tab (the ASCII white space; other bytes, UTF-8 spaces included, are kept).
inline constexpr std::string_view BLANKS = " \t\n\r\f\v";

constexpr bool is_blank(char c) {
    return BLANKS.find(c) != std::string_view::npos;
}

// `s` without its leading and trailing blanks (a view into `s`).
std::string_view trim(std::string_view s);

// True when `s` is empty or holds blanks only.
bool all_blank(std::string_view s);

// True when `s` is not empty and holds the digits 0-9 only (no sign, no blanks).
bool all_digits(std::string_view s);

// ASCII letter case: A-Z become a-z; every other byte, UTF-8 included, stays as it is.
constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lowered(std::string_view s);
// Whether `a` and `b` are the same text when ASCII letter case is set aside.
bool iequals(std::string_view a, std::string_view b);

// Length of the valid UTF-8 sequence that starts at byte `i` of `s` (1 to 4), or 0 when the bytes
// there are not one (a stray continuation byte, an overlong form, a surrogate, a code point above
// U+10FFFF, a sequence cut by the end of `s`).
std::size_t utf8_length_at(std::string_view s, std::size_t i);

bool is_valid_utf8(std::string_view s);

// `s` left-aligned in a field of `width` bytes: cut at a character boundary so that it fits, then
// padded with blanks ("EA1ABC" in 10 → "EA1ABC    "). A byte that is not valid UTF-8 counts as one
// character.
std::string fixed_field(std::string_view s, std::size_t width);

// Text from outside (a server, a radio, a file) made safe for one log line: valid UTF-8 printable
// characters are kept; a backslash is doubled; control characters (C0, DEL and C1) and bytes that
// are not valid UTF-8 become \xNN, so a line break or an escape sequence never reaches the log.
std::string escape(std::string_view s);

// Bytes as a log shows a byte string: b'…' with printable ASCII as itself, \\, \', \t, \n and \r,
// and every other byte as \xNN.
std::string escape_bytes(std::span<const std::uint8_t> bytes);

// Two hexadecimal digits per byte, lower case ("0a1b") or upper case ("0A1B").
std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode_upper(std::span<const std::uint8_t> bytes);

// The value of one hexadecimal digit (either case), or -1.
constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes hexadecimal text (either case, no separators) into exactly `out.size()` bytes without
// allocating. False, with `out` left unspecified, when the text is not 2 * out.size() digits.
bool hex_decode_into(std::string_view hex, std::span<std::uint8_t> out);

// Decodes hexadecimal text (either case, no separators); nullopt for an odd length or a character
// that is not a hexadecimal digit.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view hex);

}  // namespace text
