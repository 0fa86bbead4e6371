#include "radio/utils_ft5d.h"

#include <algorithm>
#include <stdexcept>

#include "common/constants.h"

namespace utils_ft5d {

namespace {

constexpr char HEX_UPPER[] = "0123456789ABCDEF";

// ASCII text of `bytes`, dropping every byte of 0x80 or above.
// `bytes` without those of 0x80 and above, into `text` (its storage is reused).
void ascii_into(std::string& text, std::span<const std::uint8_t> bytes) {
    text.clear();
    for (const std::uint8_t b : bytes) {
        if (b < 0x80) {
            text.push_back(static_cast<char>(b));
        }
    }
}

std::string ascii_text(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    ascii_into(text, bytes);
    return text;
}

}  // namespace

std::string checksum(std::span<const std::uint8_t> bytes) {
    unsigned sum = 0;
    for (const std::uint8_t b : bytes) {
        sum += b;
    }
    sum &= 0xFFu;
    return {HEX_UPPER[sum >> 4], HEX_UPPER[sum & 0xFu]};
}

std::vector<std::uint8_t> build_frame(char letter, std::string_view payload) {
    std::vector<std::uint8_t> frame;
    frame.reserve(payload.size() + 5);
    frame.push_back(constants::SOH);
    frame.push_back(static_cast<std::uint8_t>(letter));
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(constants::EOT);
    const std::string sum = checksum(frame);
    frame.insert(frame.end(), sum.begin(), sum.end());
    return frame;
}

std::vector<std::string> parse_rx(std::span<const std::uint8_t> bytes) {
    const std::string text = ascii_text(bytes);
    std::vector<std::string> frames;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != static_cast<char>(constants::SOH)) {
            ++i;
            continue;
        }
        const std::size_t eot = text.find(static_cast<char>(constants::EOT), i + 1);
        if (eot == std::string::npos) {
            ++i;
            continue;
        }
        frames.push_back(text.substr(i + 1, eot - i - 1));
        i = eot + 3;
    }
    return frames;
}

std::size_t parse_stream(std::span<const std::uint8_t> buffer,
                         const std::function<void(const StreamFrame&)>& on_frame) {
    const std::size_t n = buffer.size();
    std::size_t pos = 0;
    std::size_t consumed = 0;
    while (pos < n) {
        if (buffer[pos] != constants::SOH || pos + 1 >= n) {
            ++pos;
            continue;
        }
        const char letter = static_cast<char>(buffer[pos + 1]);
        if (letter == 'R') {
            // A voice frame holds no SOH after its first byte. One before its EOT's place shows a
            // cut frame, dropped at once rather than holding back the frames behind it until 146
            // bytes have come (on a quiet link that is long enough to look like a silent radio).
            const auto body_end =
                buffer.begin() + static_cast<std::ptrdiff_t>(std::min(n, pos + 143));
            if (std::find(buffer.begin() + static_cast<std::ptrdiff_t>(pos + 2), body_end,
                          constants::SOH) != body_end) {
                ++pos;
                continue;
            }
            if (pos + R_FRAME_LEN > n) {
                break;
            }
            if (buffer[pos + 143] != constants::EOT) {
                ++pos;  // an SOH inside noise
                continue;
            }
            // One voice frame per reading thread, its texts' storage reused: the voice path
            // allocates nothing per frame.
            thread_local StreamFrame frame;
            frame.letter = letter;
            ascii_into(frame.code, buffer.subspan(pos + 11, 4));
            ascii_into(frame.voice, buffer.subspan(pos + 15, 128));
            frame.payload.clear();
            pos += R_FRAME_LEN;
            consumed = pos;
            on_frame(frame);
            continue;
        }
        const auto* begin = buffer.data() + pos + 2;
        const auto* end = buffer.data() + n;
        const auto* eot = std::find(begin, end, constants::EOT);
        if (eot == end || end - eot < 3) {
            break;  // the EOT or its two checksum bytes have not arrived yet
        }
        StreamFrame frame;
        frame.letter = letter;
        frame.payload = ascii_text({begin, eot});
        pos = static_cast<std::size_t>(eot - buffer.data()) + 3;
        consumed = pos;
        on_frame(frame);
    }
    return consumed;
}

}  // namespace utils_ft5d
