/*
 * Tests of common/log: the line format and level filter, size-based rotation into numbered copies,
 * appending to an existing file, and whole lines under concurrent writers. setup_logging sends
 * each record both to the log file and to standard error, so every test redirects standard error
 * to a file with StderrCapture. Calling setup_logging again with another file releases the first
 * one so it can be read.
 */
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include "common/log.h"

namespace fs = std::filesystem;

namespace {

using TempDir = test_support::TempDir;

std::vector<std::string> read_lines(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Sends standard error to a file while alive.
class StderrCapture {
public:
    // Flushing first sends text already buffered for stderr to the old target; the saved duplicate
    // of descriptor 2 lets the destructor restore it.
    explicit StderrCapture(const fs::path& file) {
        std::fflush(stderr);
        _saved = ::dup(2);
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        ::dup2(_saved, 2);
        ::close(_saved);
    }

private:
    int _saved;
};

// Matches a dd/dd/dddd dd:dd:dd timestamp, a bracketed level and the message.
const std::regex LINE(
    R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d \[(DEBUG|INFO|WARNING|ERROR|CRITICAL)\] .*)");

// Every log line of these tests has the same length: 19 (time) + 1 + level + 1 + message + '\n'.
constexpr std::size_t line_length(std::size_t level_len, std::size_t msg_len) {
    // Timestamp 19, blank 1, level plus its two brackets, blank 1, message, newline 1. INFO with a
    // 10-character message gives 19+1+6+1+10+1 = 38.
    return 19 + 1 + level_len + 2 + 1 + msg_len + 1;
}

}  // namespace

TEST(Log, FormatLevelsAndBothOutputs) {
    TempDir dir;
    const fs::path file = dir.path() / "t.log";
    const fs::path err = dir.path() / "stderr.txt";
    {
        StderrCapture capture(err);
        logging::setup_logging(file, 1000000, 5);
        LOG_DEBUG("nunca {}", 1);
        LOG_INFO("RADIO abierto {}", "/dev/ttyUSB0");
        LOG_WARNING("RADIO sin eco M0045 — raw=vacío");
        LOG_ERROR("e");
        LOG_CRITICAL("c");
    }
    const auto in_file = read_lines(file);
    const auto on_stderr = read_lines(err);
    // Five records were sent and only four arrive: DEBUG is below the threshold that setup_logging
    // sets.
    ASSERT_EQ(in_file.size(), 4u);
    EXPECT_EQ(in_file, on_stderr);
    const char* levels[] = {"[INFO] RADIO abierto /dev/ttyUSB0",
                            "[WARNING] RADIO sin eco M0045 — raw=vacío", "[ERROR] e",
                            "[CRITICAL] c"};
    for (std::size_t i = 0; i < in_file.size(); ++i) {
        EXPECT_TRUE(std::regex_match(in_file[i], LINE)) << in_file[i];
        // Offset 20 skips the 19-character timestamp and its blank.
        EXPECT_EQ(in_file[i].substr(20), levels[i]);
    }
}

TEST(Log, RotationRules) {
    const std::string msg = "0123456789";
    const std::size_t len = line_length(4, msg.size());
    struct Case {
        const char* name;
        std::size_t max_bytes;
        std::size_t backups;
        int records;
        std::vector<std::size_t> lines;  // lines in the file, .1, .2, ...; absent files end it
    };
    // With len = 38, a limit of 77 holds two lines (76 bytes) and rotates before the third. A
    // limit of 76 rotates before any line that would reach it, so each file holds one line. With
    // two copies the third is dropped, and a backup count or limit of 0 disables rotation.
    const Case cases[] = {
        {"two lines fit below the limit", 2 * len + 1, 5, 3, {1, 2}},
        {"a line that would reach the limit rotates first", 2 * len, 5, 3, {1, 1, 1}},
        {"oldest copy dropped", len + 1, 2, 5, {1, 1, 1}},
        {"no backups: one growing file", len + 1, 0, 5, {5}},
        {"no size limit: one growing file", 0, 3, 5, {5}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path file = dir.path() / "r.log";
        {
            StderrCapture quiet(dir.path() / "stderr.txt");
            logging::setup_logging(file, c.max_bytes, c.backups);
            for (int i = 0; i < c.records; ++i)
                LOG_INFO("{}", msg);
            logging::setup_logging(dir.path() / "other.log", 0, 0);  // release r.log
        }
        std::vector<std::size_t> got;
        got.push_back(read_lines(file).size());
        for (int i = 1; fs::exists(file.string() + "." + std::to_string(i)); ++i) {
            got.push_back(read_lines(file.string() + "." + std::to_string(i)).size());
        }
        EXPECT_EQ(got, c.lines) << c.name;
        // No copy beyond the configured count may exist; with 0 backups even .1 must be absent.
        EXPECT_FALSE(fs::exists(file.string() + "." + std::to_string(c.backups + 1))) << c.name;
    }
}

TEST(Log, AppendsToExistingFile) {
    TempDir dir;
    const fs::path file = dir.path() / "a.log";
    { std::ofstream(file) << "earlier\n"; }
    {
        StderrCapture quiet(dir.path() / "stderr.txt");
        logging::setup_logging(file, 1000000, 5);
        LOG_INFO("later");
        logging::setup_logging(dir.path() / "other.log", 0, 0);
    }
    const auto lines = read_lines(file);
    ASSERT_EQ(lines.size(), 2u);
    // The file is opened for appending, so earlier content stays first.
    EXPECT_EQ(lines[0], "earlier");
}

TEST(Log, LinesFromEightThreadsNeverInterleave) {
    TempDir dir;
    const fs::path file = dir.path() / "t.log";
    const fs::path err = dir.path() / "stderr.txt";
    constexpr int THREADS = 8;
    constexpr int PER_THREAD = 200;
    {
        StderrCapture capture(err);
        logging::setup_logging(file, 0, 0);
        // The jthreads join when this block ends, before the capture restores standard error.
        std::vector<std::jthread> workers;
        for (int t = 0; t < THREADS; ++t) {
            workers.emplace_back([t] {
                // Each thread's filler has its own letter and length (40 + 7t), so a line mixed
                // from two records fails the match or the length check.
                const std::string filler(40 + t * 7, static_cast<char>('a' + t));
                for (int i = 0; i < PER_THREAD; ++i)
                    LOG_INFO("t{} n{} {}", t, i, filler);
            });
        }
    }
    for (const fs::path& p : {file, err}) {
        const auto lines = read_lines(p);
        ASSERT_EQ(lines.size(), std::size_t{THREADS * PER_THREAD}) << p;
        const std::regex whole(R"(.* \[INFO\] t(\d) n(\d+) ([a-h]+))");
        std::set<std::string> seen;
        for (const auto& l : lines) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(l, m, whole)) << p << ": " << l;
            const int t = std::stoi(m[1]);
            EXPECT_EQ(m[3].str(), std::string(40 + t * 7, static_cast<char>('a' + t))) << l;
            seen.insert(m[1].str() + "/" + m[2].str());
        }
        // 1600 distinct thread/number pairs show that no record was lost or duplicated.
        EXPECT_EQ(seen.size(), std::size_t{THREADS * PER_THREAD}) << p;
    }
}
