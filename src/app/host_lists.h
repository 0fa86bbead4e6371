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
inline constexpr const char* XLX_HOSTS_FILE = "XLXHosts.txt";
inline constexpr const char* FCS_MASTERS_FILE = "fcs_masters.txt";

struct YsfHost {
    std::string id;  // exactly as written, leading zeros kept
    std::string name;
    std::string desc;
    std::string host;
    int port = 0;

    friend bool operator==(const YsfHost&, const YsfHost&) = default;
};

// An XLX reflector (its YSF interface listens on 42000) or an FCS server: a shown name and a host.
struct NamedHost {
    std::string name;
    std::string host;

    friend bool operator==(const NamedHost&, const NamedHost&) = default;
};

// The trimmed, non-empty lines of a host-list file.
std::vector<std::string> text_lines(std::string_view bytes);

// "id;name;desc;host;port;..." — lines with fewer than five fields or a port that is not a
// decimal integer are skipped.
std::vector<YsfHost> parse_ysf_hosts(std::string_view bytes);
// XLXHosts.txt: "name;host;..." — lines with fewer than two fields are skipped.
std::vector<NamedHost> parse_xlx_hosts(std::string_view bytes);
// fcs_masters.txt: "name,host" split at the first comma only — lines without one are skipped.
std::vector<NamedHost> parse_fcs_masters(std::string_view bytes);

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
