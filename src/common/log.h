#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <spdlog/spdlog.h>

// The program's one log: the logger `bridge`, its line format and its two outputs (standard error
// and the size-rotated file).
namespace logging {

// Raised when the log file cannot be opened; the text names the file and the system's reason.
class LogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The logger every part of the program writes through. It exists from the first call; until
// setup_logging runs it has no outputs. Records below INFO are dropped.
std::shared_ptr<spdlog::logger> bridge_logger();

// Installs the two outputs: standard error and the size-rotated log file. Throws LogError when
// the log file cannot be opened. Calling it again replaces the outputs.
void setup_logging(const std::filesystem::path& log_file, std::size_t max_bytes = 1000000,
                   std::size_t backup_count = 5);

// Adds or removes an extra output (tests capture records with it).
void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

// The line format of every record: "14/12/2025 17:31:05 [WARNING] message".
std::unique_ptr<spdlog::formatter> make_log_formatter();

}  // namespace logging

// Shorthand used by every module: LOG_INFO("RADIO abierto {}", port).
#define TARNVALE_LOG(level, ...) ::logging::bridge_logger()->log(level, __VA_ARGS__)
#define LOG_DEBUG(...) TARNVALE_LOG(::spdlog::level::debug, __VA_ARGS__)
#define LOG_INFO(...) TARNVALE_LOG(::spdlog::level::info, __VA_ARGS__)
#define LOG_WARNING(...) TARNVALE_LOG(::spdlog::level::warn, __VA_ARGS__)
#define LOG_ERROR(...) TARNVALE_LOG(::spdlog::level::err, __VA_ARGS__)
#define LOG_CRITICAL(...) TARNVALE_LOG(::spdlog::level::critical, __VA_ARGS__)
