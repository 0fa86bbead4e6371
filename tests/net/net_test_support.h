#pragma once

// Helpers shared by the network tests: a log capture, a wait for a condition and a quiet link
// timing.

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "net/ysf_client.h"

namespace net_test {

using namespace std::chrono_literals;

// A quiet link: one keepalive at start, no loss detection within a test.
inline YSFClient::Tuning quiet() {
    YSFClient::Tuning tuning;
    tuning.keepalive_period = 60s;
    tuning.ack_timeout = 60s;
    tuning.socket_timeout = 1000ms;
    return tuning;
}

// Collects the formatted log lines, DEBUG included, while it exists.
class LogCapture {
public:
    LogCapture() : _sink(std::make_shared<Sink>()) {
        _previous_level = logging::bridge_logger()->level();
        logging::bridge_logger()->set_level(spdlog::level::debug);
        logging::add_log_sink(_sink);
    }
    ~LogCapture() {
        logging::remove_log_sink(_sink);
        logging::bridge_logger()->set_level(_previous_level);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const { return _sink->lines(); }
    std::size_t count(const std::string& text) const {
        const auto all = lines();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(),
                          [&](const auto& line) { return line.find(text) != std::string::npos; }));
    }
    bool contains(const std::string& text) const { return count(text) > 0; }
    std::string all() const {
        std::string text;
        for (const auto& line : lines()) {
            text += line;
        }
        return text;
    }

private:
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::vector<std::string> lines() {
            std::lock_guard lock(mutex_);
            return _lines;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& msg) override {
            spdlog::memory_buf_t formatted;
            formatter_->format(msg, formatted);
            _lines.emplace_back(formatted.data(), formatted.size());
        }
        void flush_() override {}

    private:
        std::vector<std::string> _lines;
    };

    std::shared_ptr<Sink> _sink;
    spdlog::level::level_enum _previous_level;
};

// Polls `condition` every 5 ms until it holds or `timeout` has passed.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return condition();
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

}  // namespace net_test
