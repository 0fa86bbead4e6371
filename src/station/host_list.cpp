/*
 * Finds the host list files on disk, reads them whole and parses them into host entries.
 * search_paths gives three places per file; read_host_file returns the first readable one, and
 * read_xlx_hosts and read_fcs_masters parse it through the matching line parser. The line parsers
 * all go through text_lines, which strips the byte-order mark, splits on any line ending, trims
 * and repairs UTF-8. read_ysf_hosts weighs the text and JSON YSF lists place by place and reports
 * a JSON file that is no list as malformed. find_ysf_host and suggest look up entries in a list
 * already loaded.
 */
#include "station/host_list.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/log.h"
#include "common/text.h"

namespace host_list {

namespace {

// text_lines drops this prefix from the start of a file.
constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

// `bytes` with every byte that does not begin a valid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // A byte for which utf8_length_at gives 0 becomes one replacement and the scan moves on by a
    // single byte, so a stray byte inside ASCII text costs only that byte and the text around it
    // is kept.
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = text::utf8_length_at(bytes, i);
        if (n == 0) {
            out += REPLACEMENT;
            ++i;
        } else {
            out.append(bytes, i, n);
            i += n;
        }
    }
    return out;
}

std::string trimmed(std::string_view s) {
    return std::string(text::trim(s));
}

// Always at least one field: "a;;b" gives "a", "", "b", and a trailing separator gives a trailing
// empty field. Each field is trimmed.
std::vector<std::string> split(std::string_view line, char separator) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = line.find(separator, from);
        // At the last field `at` is npos, and npos as the length takes the rest of the line.
        fields.push_back(trimmed(line.substr(from, at == std::string_view::npos ? at : at - from)));
        if (at == std::string_view::npos) {
            return fields;
        }
        from = at + 1;
    }
}

bool usable_port(long long port) {
    return port >= 1 && port <= 65535;
}

// A decimal port as a text file writes it: digits with an optional leading "+".
std::optional<int> port_of(std::string_view text) {
    // Only one leading "+" is removed; "++1" then fails the digit check.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (!text::all_digits(text)) {
        return std::nullopt;
    }
    // The value is read as long long, so "99999" parses and is then refused by the range check; a
    // digit string too long even for that makes from_chars report an error, and the port is
    // refused.
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !usable_port(value)) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

bool starts_ignoring_case(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && text::iequals(s.substr(0, prefix.size()), prefix);
}

bool contains_ignoring_case(std::string_view s, std::string_view part) {
    return std::search(s.begin(), s.end(), part.begin(), part.end(), [](char x, char y) {
               return text::ascii_lower(x) == text::ascii_lower(y);
           }) != s.end();
}

// Where a byte offset of a text lies, as a person counts: line and column from 1.
std::string position_of(std::string_view bytes, std::size_t offset) {
    offset = std::min(offset, bytes.size());
    const std::string_view before = bytes.substr(0, offset);
    const std::size_t line =
        static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    const std::size_t line_start = before.rfind('\n');
    const std::size_t column =
        offset - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return "línea " + std::to_string(line) + ", columna " + std::to_string(column);
}

// A JSON text field: text (trimmed), or empty for null when null is allowed.
std::optional<std::string> text_field(const nlohmann::json& entry, const char* key, bool nullable) {
    // A missing key is treated like null. Any type other than text or null gives nullopt, which
    // makes json_entry skip the entry.
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) {
        return nullable ? std::optional<std::string>("") : std::nullopt;
    }
    if (!it->is_string()) {
        return std::nullopt;
    }
    return trimmed(it->get_ref<const std::string&>());
}

std::optional<YsfHost> json_entry(const nlohmann::json& entry) {
    if (!entry.is_object()) {
        return std::nullopt;
    }
    // The designator is the one field that may not be null or missing.
    const auto id = text_field(entry, "designator", false);
    const auto name = text_field(entry, "name", true);
    const auto desc = text_field(entry, "description", true);
    const auto ipv4 = text_field(entry, "ipv4", true);
    const auto ipv6 = text_field(entry, "ipv6", true);
    if (!id || !name || !desc || !ipv4 || !ipv6) {
        return std::nullopt;
    }
    // An IPv4 field that is null, missing or blank after trimming falls back to the IPv6 one; both
    // empty skips the entry.
    const std::string& host = ipv4->empty() ? *ipv6 : *ipv4;
    if (host.empty()) {
        return std::nullopt;
    }
    const auto port = entry.find("port");
    // A port written as a fraction, such as 42000.0, is not an integer, and the entry is skipped.
    if (port == entry.end() || !port->is_number_integer()) {
        return std::nullopt;
    }
    // The parser keeps a number without a sign as unsigned, one with a minus sign as signed.
    const long long value =
        port->is_number_unsigned()
            ? static_cast<long long>(std::min<std::uint64_t>(port->get<std::uint64_t>(), 1u << 20))
            : port->get<long long>();
    // Clamping an unsigned port to 1 << 20 first keeps a huge value from wrapping when it becomes
    // long long; it then fails here like any other value above 65535, as does a negative one.
    if (!usable_port(value)) {
        return std::nullopt;
    }
    return YsfHost{*id, *name, *desc, host, static_cast<int>(value)};
}

std::optional<std::string> read_whole(const std::filesystem::path& path) {
    std::error_code ec;
    // A missing path, a folder or a path whose status cannot be read counts as missing, without a
    // log line.
    if (!std::filesystem::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    if (!in || !(bytes << in.rdbuf()) || in.bad()) {
        LOG_WARNING("No se pudo leer {}", path.string());
        return std::nullopt;
    }
    return bytes.str();
}

template <class Entry>
ListRead<Entry> read_text_list(const char* file_name, const std::filesystem::path& ini_path,
                               const std::filesystem::path& program_dir,
                               std::vector<Entry> (*parse)(std::string_view)) {
    // The status stays `missing` unless a file is found; these lists are never `malformed`, since
    // the line parsers only skip lines.
    ListRead<Entry> read;
    if (auto found = read_host_file(file_name, ini_path, program_dir)) {
        read.status = ReadStatus::loaded;
        read.path = std::move(found->path);
        read.entries = parse(found->bytes);
    }
    return read;
}

}  // namespace

// "a\r\nb\rc" gives "a", "b", "c": CR LF is one break, and a lone CR or LF is one too. The loop
// runs while `from` equals the size, so a last line without a line ending is still read; lines are
// trimmed before their UTF-8 is repaired.
std::vector<std::string> text_lines(std::string_view bytes) {
    if (bytes.starts_with(BOM)) {
        bytes.remove_prefix(BOM.size());
    }
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from <= bytes.size()) {
        const std::size_t at = bytes.find_first_of("\r\n", from);
        const std::size_t end = at == std::string_view::npos ? bytes.size() : at;
        if (const std::string_view line = text::trim(bytes.substr(from, end - from));
            !line.empty()) {
            lines.push_back(valid_utf8(line));
        }
        if (at == std::string_view::npos) {
            break;
        }
        from = at + 1;
        // Only a CR directly followed by LF is taken as one break; LF CR counts as two, and the
        // empty line between them is dropped as blank.
        if (bytes[at] == '\r' && from < bytes.size() && bytes[from] == '\n') {
            ++from;
        }
    }
    return lines;
}

// " 01 ; A ; B ; h ; +42000 ; x" gives id "01", name "A", desc "B", host "h" and port 42000;
// fields past the fifth are ignored.
std::vector<YsfHost> parse_ysf_hosts(std::string_view bytes) {
    std::vector<YsfHost> hosts;
    for (const std::string& line : text_lines(bytes)) {
        auto fields = split(line, ';');
        if (fields.size() < 5) {
            continue;
        }
        const auto port = port_of(fields[4]);
        if (!port) {
            continue;
        }
        hosts.push_back({std::move(fields[0]), std::move(fields[1]), std::move(fields[2]),
                         std::move(fields[3]), *port});
    }
    return hosts;
}

// The port always stays XLX_PORT; "a;" still gives an entry, with an empty host.
std::vector<XlxHost> parse_xlx_hosts(std::string_view bytes) {
    std::vector<XlxHost> hosts;
    for (const std::string& line : text_lines(bytes)) {
        auto fields = split(line, ';');
        if (fields.size() < 2) {
            continue;
        }
        hosts.push_back({std::move(fields[0]), std::move(fields[1])});
    }
    return hosts;
}

// Only the first comma splits: "a,b,c" gives name "a" and host "b,c". Either part may be empty.
std::vector<FcsMaster> parse_fcs_masters(std::string_view bytes) {
    std::vector<FcsMaster> masters;
    for (const std::string& line : text_lines(bytes)) {
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos) {
            continue;
        }
        masters.push_back({trimmed(std::string_view(line).substr(0, comma)),
                           trimmed(std::string_view(line).substr(comma + 1))});
    }
    return masters;
}

JsonHosts parse_ysf_hosts_json(std::string_view bytes) {
    JsonHosts out;
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::parse_error& e) {
        out.problem =
            "no es JSON válido (" + position_of(bytes, e.byte == 0 ? 0 : e.byte - 1) + ")";
        return out;
    } catch (const nlohmann::json::exception&) {
        // The parser's other refusal: a number beyond what a double holds.
        out.problem = "no es JSON válido (un número fuera de rango)";
        return out;
    }
    if (!doc.is_object()) {
        out.problem = "no es un objeto JSON";
        return out;
    }
    const auto list = doc.find("reflectors");
    if (list == doc.end()) {
        out.problem = "le falta la lista \"reflectors\"";
        return out;
    }
    if (!list->is_array()) {
        out.problem = "\"reflectors\" no es una lista";
        return out;
    }
    // Entries that fail json_entry are counted in `skipped`, so hosts plus skipped always equals
    // the array's length.
    out.hosts.reserve(list->size());
    for (const nlohmann::json& entry : *list) {
        if (auto host = json_entry(entry)) {
            out.hosts.push_back(std::move(*host));
        } else {
            ++out.skipped;
        }
    }
    return out;
}

std::vector<std::filesystem::path> search_paths(const std::string& file_name,
                                                const std::filesystem::path& ini_path,
                                                const std::filesystem::path& program_dir) {
    const std::filesystem::path ini_dir =
        ini_path.has_parent_path() ? ini_path.parent_path() : std::filesystem::path(".");
    return {(ini_dir / "data" / file_name).lexically_normal(),
            (program_dir / "data" / file_name).lexically_normal(),
            std::filesystem::path("data") / file_name};
}

std::optional<HostFile> read_host_file(const std::string& file_name,
                                       const std::filesystem::path& ini_path,
                                       const std::filesystem::path& program_dir) {
    // An unreadable file logs its warning in read_whole and the loop tries the next place.
    for (auto& path : search_paths(file_name, ini_path, program_dir)) {
        if (auto bytes = read_whole(path)) {
            return HostFile{std::move(path), std::move(*bytes)};
        }
    }
    return std::nullopt;
}

ListRead<YsfHost> read_ysf_hosts(const std::filesystem::path& ini_path,
                                 const std::filesystem::path& program_dir) {
    const auto text_places = search_paths(YSF_HOSTS_FILE, ini_path, program_dir);
    const auto json_places = search_paths(YSF_HOSTS_JSON_FILE, ini_path, program_dir);
    ListRead<YsfHost> read;
    // Both lists come from search_paths for the same folders, so index `place` names the same
    // folder in each.
    for (std::size_t place = 0; place < text_places.size(); ++place) {
        struct Candidate {
            const std::filesystem::path* path;
            bool json;
            std::filesystem::file_time_type changed;
        };
        std::vector<Candidate> candidates;
        for (const auto& [path, json] :
             {std::pair{&json_places[place], true}, std::pair{&text_places[place], false}}) {
            std::error_code ec;
            if (std::filesystem::is_regular_file(*path, ec)) {
                const auto changed = std::filesystem::last_write_time(*path, ec);
                candidates.push_back(
                    {path, json, ec ? std::filesystem::file_time_type::min() : changed});
            }
        }
        // The JSON file comes first, so on equal times it stays ahead.
        std::stable_sort(
            candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.changed > b.changed; });
        // Newest first. An unreadable candidate passes to the other file in the same place, and if
        // neither can be read the search moves to the next place.
        for (const Candidate& c : candidates) {
            const auto bytes = read_whole(*c.path);
            if (!bytes) {
                continue;
            }
            // The path is set before parsing, so a malformed result also names its file.
            read.path = *c.path;
            if (!c.json) {
                read.status = ReadStatus::loaded;
                read.entries = parse_ysf_hosts(*bytes);
                return read;
            }
            JsonHosts parsed = parse_ysf_hosts_json(*bytes);
            if (!parsed.problem.empty()) {
                // A JSON file that is no list ends the search here; an older text file beside it
                // is not tried.
                read.status = ReadStatus::malformed;
                read.problem = std::move(parsed.problem);
                LOG_WARNING("Lista de reflectores {} no válida: {}; sigue la lista anterior",
                            read.path.string(), read.problem);
                return read;
            }
            // For example, 3 skipped beside 117 hosts logs "3 de 120".
            if (parsed.skipped > 0) {
                LOG_INFO(
                    "Lista de reflectores {}: {} de {} sin dirección o puerto válidos, omitidos",
                    read.path.string(), parsed.skipped, parsed.skipped + parsed.hosts.size());
            }
            read.status = ReadStatus::loaded;
            read.entries = std::move(parsed.hosts);
            return read;
        }
    }
    // Reached only when no place holds a readable file: status `missing` and an empty path.
    return read;
}

ListRead<XlxHost> read_xlx_hosts(const std::filesystem::path& ini_path,
                                 const std::filesystem::path& program_dir) {
    return read_text_list<XlxHost>(XLX_HOSTS_FILE, ini_path, program_dir, &parse_xlx_hosts);
}

ListRead<FcsMaster> read_fcs_masters(const std::filesystem::path& ini_path,
                                     const std::filesystem::path& program_dir) {
    return read_text_list<FcsMaster>(FCS_MASTERS_FILE, ini_path, program_dir, &parse_fcs_masters);
}

std::optional<YsfHost> find_ysf_host(const std::vector<YsfHost>& hosts, std::string_view key) {
    const std::string_view wanted = text::trim(key);
    if (wanted.empty()) {
        return std::nullopt;
    }
    // Ids are compared exactly, so "01" does not find an entry with id "1". Every id is checked
    // before any name, so an id match wins over an earlier entry whose name matches.
    for (const auto& h : hosts) {
        if (h.id == wanted) {
            return h;
        }
    }
    for (const auto& h : hosts) {
        if (text::iequals(h.name, wanted)) {
            return h;
        }
    }
    return std::nullopt;
}

std::vector<YsfHost> suggest(const std::vector<YsfHost>& hosts, std::string_view query,
                             std::size_t max) {
    const std::string_view q = text::trim(query);
    if (q.empty()) {
        // `max` is clamped to the list size; a `max` of 0 gives an empty result on both paths.
        return {hosts.begin(),
                hosts.begin() + static_cast<std::ptrdiff_t>(std::min(max, hosts.size()))};
    }
    // Groups, best first: id equal, id begins, name equal, name begins, contained anywhere.
    constexpr std::size_t GROUPS = 5;
    std::array<std::vector<const YsfHost*>, GROUPS> groups;
    for (const YsfHost& h : hosts) {
        // GROUPS stands for "no group"; the id tests come first, so an entry whose id begins with
        // the query lands in group 1 even when its name equals the query.
        std::size_t group = GROUPS;
        if (text::iequals(h.id, q)) {
            group = 0;
        } else if (starts_ignoring_case(h.id, q)) {
            group = 1;
        } else if (text::iequals(h.name, q)) {
            group = 2;
        } else if (starts_ignoring_case(h.name, q)) {
            group = 3;
        } else if (contains_ignoring_case(h.id, q) || contains_ignoring_case(h.name, q)) {
            group = 4;
        }
        if (group == GROUPS) {
            continue;
        }
        // A group holding `max` entries already has all of its own that can be shown.
        if (groups[group].size() < max) {
            groups[group].push_back(&h);
        }
    }
    std::vector<YsfHost> out;
    for (const auto& group : groups) {
        for (const YsfHost* h : group) {
            // The check comes before the push, so the result stops at exactly `max`: with max 3
            // and groups holding 2, 0 and 2 entries, both of group 0 and the first of group 2 are
            // returned.
            if (out.size() == max) {
                return out;
            }
            out.push_back(*h);
        }
    }
    return out;
}

}  // namespace host_list
