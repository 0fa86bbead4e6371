#pragma once

// Runs the real tarnvale-bridge program against the radio and server simulators.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"


namespace e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline fs::path bridge_program() {
    return fs::path(TARNVALE_BINARY_DIR) / "src/app/tarnvale-bridge";
}

using TempDir = test_support::TempDir;

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = 10000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A child process with its standard output and error sent to files. In a cross build the
// programs of the build are started through the same emulator (qemu-user) that runs the tests:
// the kernel cannot start them itself. The machine's own programs start directly.
class Process {
public:
    Process(const std::vector<std::string>& args, const fs::path& out_dir) {
        _stdout = out_dir / "stdout.txt";
        _stderr = out_dir / "stderr.txt";
        std::vector<char*> argv;
#ifdef TARNVALE_TEST_EMULATOR
        // Only the build's own programs: a tool of the machine (the MQTT broker) runs as it is.
        const std::string emulator = TARNVALE_TEST_EMULATOR;
        if (!args.empty() && args.front().starts_with(TARNVALE_BINARY_DIR)) {
            argv.push_back(const_cast<char*>(emulator.c_str()));
        }
#endif
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        _pid = ::fork();
        if (_pid < 0)
            throw std::runtime_error("fork failed");
        if (_pid == 0) {
            // The child dies with the test, even when the test itself crashes.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(_stdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(_stderr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || err < 0)
                ::_exit(127);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Process() {
        if (!_status) {
            ::kill(_pid, SIGKILL);
            int st = 0;
            ::waitpid(_pid, &st, 0);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void signal(int sig) const { ::kill(_pid, sig); }

    // The exit status, or nullopt when the process has not ended in time (or died by a signal:
    // then -signal).
    std::optional<int> wait(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!_status) {
            int st = 0;
            const pid_t r = ::waitpid(_pid, &st, WNOHANG);
            if (r == _pid) {
                _status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
        return _status;
    }
    bool running() { return !wait(0ms).has_value(); }
    pid_t pid() const { return _pid; }
    std::string out() const { return read_text(_stdout); }
    std::string err() const { return read_text(_stderr); }

private:
    pid_t _pid = -1;
    std::optional<int> _status;
    fs::path _stdout;
    fs::path _stderr;
};

}  // namespace e2e
