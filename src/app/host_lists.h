#pragma once

// The YSF host list (YSFHosts.txt) without the toolkit, for the headless program: where it is
// looked for and how it is read, by the same rules as the desktop program's reflector list. The
// file is text, one entry a line (LF, CR LF or a lone CR ends a line); blank lines are skipped,
// lines and fields are trimmed, and there is no comment syntax.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host_lists {

inline constexpr const char* YSF_HOSTS_FILE = "YSFHosts.txt";

struct YsfHost {
    std::string id;  // exactly as written, leading zeros kept
    std::string name;
    std::string desc;
    std::string host;
    int port = 0;

    friend bool operator==(const YsfHost&, const YsfHost&) = default;
};

// The trimmed, non-empty lines of a host-list file.
std::vector<std::string> text_lines(std::string_view bytes);

// "id;name;desc;host;port;..." — lines with fewer than five fields or a port that is not a
// decimal integer are skipped.
std::vector<YsfHost> parse_ysf_hosts(std::string_view bytes);

// The places a host-list file is looked for, in order: the data folder beside the configuration
// file, the data folder in the program's installation folder, then "data/<file>" relative to the
// working directory.
std::vector<std::filesystem::path> search_paths(const std::string& file_name,
                                                const std::filesystem::path& ini_path,
                                                const std::filesystem::path& program_dir);

struct HostFile {
    std::filesystem::path path;
    std::string bytes;
};

// The first file of the search order that is a regular file and can be read; one that cannot be
// read counts as missing and the search goes on.
std::optional<HostFile> read_host_file(const std::string& file_name,
                                       const std::filesystem::path& ini_path,
                                       const std::filesystem::path& program_dir);

// The entry whose id is `key` exactly; else the first whose name equals it without regard to the
// case of ASCII letters.
std::optional<YsfHost> find_ysf_host(const std::vector<YsfHost>& hosts, std::string_view key);

}  // namespace host_lists
