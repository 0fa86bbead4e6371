#pragma once

// The host lists of both programs: the YSF reflectors (YSFHosts.txt, or the registries' JSON list
// YSFHosts.json), the XLX reflectors (XLXHosts.txt) and the FCS servers (fcs_masters.txt), where
// each file is looked for and how it is read. No toolkit: the window turns these values into its
// own items, the headless program and its dashboard use them as they are.
//
// The text files are UTF-8, one entry a line (LF, CR LF or a lone CR ends a line); lines and fields
// are trimmed of blanks, blank lines are skipped, there is no comment syntax, and a line that does
// not fit its format is skipped without a word. Bytes that are not UTF-8 become U+FFFD, and a
// byte-order mark at the start of a file is dropped.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/ysf_client.h"

namespace host_list {

inline constexpr const char* YSF_HOSTS_FILE = "YSFHosts.txt";
inline constexpr const char* YSF_HOSTS_JSON_FILE = "YSFHosts.json";
inline constexpr const char* XLX_HOSTS_FILE = "XLXHosts.txt";
inline constexpr const char* FCS_MASTERS_FILE = "fcs_masters.txt";

// The port every XLX reflector's YSF interface listens on.
inline constexpr int XLX_PORT = ysf_client::default_port(ysf_client::Protocol::xlx);

// One YSF reflector.
struct YsfHost {
    std::string id;  // exactly as written, leading zeros kept
    std::string name;
    std::string desc;
    std::string host;  // a name or an address
    int port = 0;

    friend bool operator==(const YsfHost&, const YsfHost&) = default;
};

// One XLX reflector.
struct XlxHost {
    std::string name;
    std::string host;
    int port = XLX_PORT;

    friend bool operator==(const XlxHost&, const XlxHost&) = default;
};

// One FCS server.
struct FcsMaster {
    std::string name;
    std::string host;

    friend bool operator==(const FcsMaster&, const FcsMaster&) = default;
};

// The trimmed, non-empty lines of a text file, as valid UTF-8.
std::vector<std::string> text_lines(std::string_view bytes);

// "id;name;desc;host;port;..." — a line with fewer than five fields, or whose port is not a
// decimal integer from 1 to 65535 (a leading "+" allowed), is skipped.
std::vector<YsfHost> parse_ysf_hosts(std::string_view bytes);
// "name;host;..." — a line with fewer than two fields is skipped.
std::vector<XlxHost> parse_xlx_hosts(std::string_view bytes);
// "name,host" split at the first comma only — a line without a comma is skipped.
std::vector<FcsMaster> parse_fcs_masters(std::string_view bytes);

// The JSON list: an object whose "reflectors" array holds one object per reflector, with
// "designator" (the id), "name", "description", "port", "ipv4" and "ipv6"; "country",
// "use_xx_prefix" and "user_count" are not used. The host is the IPv4 address, else the IPv6 one.
// An entry is skipped when it is no object, its designator is not text, its name or description is
// neither text nor null, it has neither address, or its port is not an integer from 1 to 65535.
// Texts are trimmed; a null name or description is empty.
struct JsonHosts {
    std::vector<YsfHost> hosts;
    std::size_t skipped = 0;  // entries left out by the rules above
    std::string problem;      // not empty: the file is no such list, and says why
};
JsonHosts parse_ysf_hosts_json(std::string_view bytes);

// The places a file is looked for, in order: the data folder beside the configuration file, the
// data folder in the program's installation folder, then "data/<file>" relative to the working
// directory. A configuration path without a folder makes the first place the same as the last.
std::vector<std::filesystem::path> search_paths(const std::string& file_name,
                                                const std::filesystem::path& ini_path,
                                                const std::filesystem::path& program_dir);

struct HostFile {
    std::filesystem::path path;
    std::string bytes;
};

// The first file of the search order that is a regular file and can be read. One that cannot be
// read counts as missing (a warning in the log) and the search goes on.
std::optional<HostFile> read_host_file(const std::string& file_name,
                                       const std::filesystem::path& ini_path,
                                       const std::filesystem::path& program_dir);

// What reading a list gave. `missing`: no file in any place. `malformed`: the file found is no
// list at all (the log has a warning that names it and says what is wrong); the caller keeps the
// list it had. `loaded`: `entries` holds the list, possibly empty.
enum class ReadStatus { loaded, missing, malformed };

template <class Entry>
struct ListRead {
    ReadStatus status = ReadStatus::missing;
    std::vector<Entry> entries;
    std::filesystem::path path;  // the file read, when one was found
    std::string problem;         // what is wrong with it, when malformed
};

// The YSF list. YSFHosts.txt and YSFHosts.json are looked for together, place by place: the first
// place that holds either is used. When it holds both, the one changed last is read (the JSON
// file when both were changed at the same time): whichever was downloaded or put there last is the
// fresher list, and the setup dialog's download writes only the text file.
ListRead<YsfHost> read_ysf_hosts(const std::filesystem::path& ini_path,
                                 const std::filesystem::path& program_dir);
ListRead<XlxHost> read_xlx_hosts(const std::filesystem::path& ini_path,
                                 const std::filesystem::path& program_dir);
ListRead<FcsMaster> read_fcs_masters(const std::filesystem::path& ini_path,
                                     const std::filesystem::path& program_dir);

// The entry whose id is `key` exactly (surrounding blanks aside); else the first whose name equals
// it without regard to the case of ASCII letters.
std::optional<YsfHost> find_ysf_host(const std::vector<YsfHost>& hosts, std::string_view key);

// At most `max` entries whose id or name contains `query` (surrounding blanks aside), without
// regard to the case of ASCII letters, best first: the id equal to the query, then ids that begin
// with it, then names equal to it, names that begin with it, and last the rest; in list order
// within each group. A blank query gives the first `max` entries.
std::vector<YsfHost> suggest(const std::vector<YsfHost>& hosts, std::string_view query,
                             std::size_t max);

}  // namespace host_list
