/*
 * Sends every log record through one spdlog logger whose output is a distribution sink, so sinks
 * can come and go while the logger stays the same. setup_logging installs a stderr sink and a
 * size-rotated file sink, replacing the pair from any earlier call. add_log_sink gives any other
 * sink the same line format: local time, level name in brackets, then the message.
 */
#include "common/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace logging {

namespace {

// trace shares DEBUG; any other level, such as off, is shown as INFO.
const char* level_name(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::warn:
            return "WARNING";
        case spdlog::level::err:
            return "ERROR";
        case spdlog::level::critical:
            return "CRITICAL";
        default:
            return "INFO";
    }
}

class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        const std::time_t t = std::chrono::system_clock::to_time_t(msg.time);
        std::tm tm{};
        ::localtime_r(&t, &tm);
        char stamp[32];
        // The stamp is 19 characters, well inside the buffer; strftime returns 0 when it does not
        // fit, leaving only the level and message.
        const std::size_t n = std::strftime(stamp, sizeof stamp, "%d/%m/%Y %H:%M:%S", &tm);
        dest.append(stamp, stamp + n);
        dest.push_back(' ');
        dest.push_back('[');
        const char* name = level_name(msg.level);
        dest.append(name, name + std::strlen(name));
        dest.push_back(']');
        dest.push_back(' ');
        dest.append(msg.payload.begin(), msg.payload.end());
        dest.push_back('\n');
    }
    // The formatter holds no state, so a fresh one is an exact clone.
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<LineFormatter>();
    }
};

// Size-rotated log file. Before a record that would make the file reach max_bytes, the copies
// move up one (.1 → .2 … up to .backup_count, the oldest dropped), the file becomes .1 and a new
// one starts. max_bytes 0 or backup_count 0: one ever-growing file, never truncated.
class RotatingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    RotatingFileSink(std::filesystem::path path, std::size_t max_bytes, std::size_t backups)
        : _path(std::move(path)), _max_bytes(max_bytes), _backups(backups) {
        // open throws LogError here, so a file that cannot be opened fails the construction.
        open();
    }
    ~RotatingFileSink() override {
        if (_fd >= 0)
            ::close(_fd);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        // The _size > 0 test means an empty file never rotates, even for a record longer than
        // max_bytes. With max_bytes 1000, a 990-byte file and a 10-byte line, 1000 >= 1000 rotates
        // first.
        if (_max_bytes > 0 && _backups > 0 && _size > 0 && _size + line.size() >= _max_bytes) {
            rotate();
        }
        const char* p = line.data();
        std::size_t left = line.size();
        // Partial writes resume where they stopped; with _fd at -1 after a failed rotation the
        // record is dropped.
        while (left > 0 && _fd >= 0) {
            ssize_t n = ::write(_fd, p, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return;  // the log must never stop the program
            }
            p += n;
            left -= static_cast<std::size_t>(n);
            _size += static_cast<std::size_t>(n);
        }
    }
    // Records go straight to the descriptor with no buffer of their own, so there is nothing to
    // flush.
    void flush_() override {}

private:
    void open() {
        if (_path.has_parent_path()) {
            std::error_code ec;
            std::filesystem::create_directories(_path.parent_path(), ec);
        }
        // O_APPEND continues an existing file, and _size starts from its length so earlier content
        // counts toward rotation.
        _fd = ::open(_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (_fd < 0) {
            throw LogError("No se pudo abrir el archivo de log " + _path.string() + ": " +
                           std::strerror(errno));
        }
        struct stat st {};
        _size = ::fstat(_fd, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
    }

    std::filesystem::path numbered(std::size_t i) const {
        return std::filesystem::path(_path.string() + "." + std::to_string(i));
    }

    // With backup_count 3: .3 is removed, .2 becomes .3, .1 becomes .2 and the file becomes .1.
    // Filesystem errors are ignored.
    void rotate() {
        ::close(_fd);
        _fd = -1;
        std::error_code ec;
        std::filesystem::remove(numbered(_backups), ec);
        for (std::size_t i = _backups; i > 1; --i) {
            if (std::filesystem::exists(numbered(i - 1), ec)) {
                std::filesystem::rename(numbered(i - 1), numbered(i), ec);
            }
        }
        std::filesystem::rename(_path, numbered(1), ec);
        try {
            open();
        } catch (const LogError&) {
            _fd = -1;  // nowhere to write until the next start; records are dropped
        }
    }

    std::filesystem::path _path;
    std::size_t _max_bytes;
    std::size_t _backups;
    int _fd = -1;
    std::size_t _size = 0;
};

struct LogState {
    LogState()
        : outputs(std::make_shared<spdlog::sinks::dist_sink_mt>()),
          logger(std::make_shared<spdlog::logger>("bridge", outputs)) {
        logger->set_level(spdlog::level::info);
        // Each record at info or above is flushed at once.
        logger->flush_on(spdlog::level::info);
    }
    std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs;
    std::shared_ptr<spdlog::logger> logger;
    std::mutex lock;  // guards installed
    std::vector<std::shared_ptr<spdlog::sinks::sink>> installed;
};

LogState& log_state() {
    // Built on first use; the language makes this initialisation thread-safe.
    static LogState state;
    return state;
}

}  // namespace

std::unique_ptr<spdlog::formatter> make_log_formatter() {
    return std::make_unique<LineFormatter>();
}

std::shared_ptr<spdlog::logger> bridge_logger() {
    return log_state().logger;
}

void add_log_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
    sink->set_formatter(make_log_formatter());
    log_state().outputs->add_sink(std::move(sink));
}

void remove_log_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    log_state().outputs->remove_sink(sink);
}

void setup_logging(const std::filesystem::path& log_file, std::size_t max_bytes,
                   std::size_t backup_count) {
    // Both sinks are built before the lock is taken; if the file cannot be opened, LogError leaves
    // the sinks from an earlier call in place.
    auto file = std::make_shared<RotatingFileSink>(log_file, max_bytes, backup_count);
    auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    LogState& s = log_state();
    std::lock_guard guard(s.lock);
    // Only the pair from an earlier setup_logging call is removed; sinks added elsewhere through
    // add_log_sink stay.
    for (const auto& old : s.installed)
        s.outputs->remove_sink(old);
    s.installed = {err, file};
    add_log_sink(err);
    add_log_sink(file);
}

}  // namespace logging
