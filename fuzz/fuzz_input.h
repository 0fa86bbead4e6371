#pragma once

// Reads a fuzzer's input as a small script: single bytes for choices, length-prefixed pieces for
// the data itself. Reading past the end gives zeros and empty pieces, so every input is a script.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>

#include "common/log.h"

namespace fuzz {

// With FUZZ_LOG set, the program's log records (DEBUG included) go to standard error: the way to
// read what the code did with one input.
inline void log_if_asked() {
    if (std::getenv("FUZZ_LOG") != nullptr) {
        logging::add_log_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
        logging::bridge_logger()->set_level(spdlog::level::debug);
    }
}

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : _data(data, size) {}

    bool empty() const { return _pos >= _data.size(); }
    std::size_t left() const { return _data.size() - _pos; }

    std::uint8_t byte() { return empty() ? 0 : _data[_pos++]; }
    std::uint8_t peek() const { return empty() ? 0 : _data[_pos]; }

    std::uint16_t u16() {
        const unsigned hi = byte();
        return static_cast<std::uint16_t>(hi << 8 | byte());
    }

    // The next `n` bytes, fewer at the end.
    std::span<const std::uint8_t> take(std::size_t n) {
        n = std::min(n, left());
        const auto piece = _data.subspan(_pos, n);
        _pos += n;
        return piece;
    }

    // A piece preceded by its length: one byte, or two when `wide`.
    std::vector<std::uint8_t> piece(bool wide = false) {
        const std::size_t n = wide ? u16() : byte();
        const auto p = take(n);
        return {p.begin(), p.end()};
    }

    std::span<const std::uint8_t> rest() { return take(left()); }

private:
    std::span<const std::uint8_t> _data;
    std::size_t _pos = 0;
};

inline std::string text(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

}  // namespace fuzz

// A broken expectation is a finding: abort so that libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                         \
    do {                                                                                         \
        if (!(cond)) {                                                                           \
            std::fprintf(stderr, "FUZZ_CHECK failed at %s:%d: %s\n", __FILE__, __LINE__, #cond); \
            __builtin_abort();                                                                   \
        }                                                                                        \
    } while (0)
