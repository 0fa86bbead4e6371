/*
 * Reads the host-list files from disk and parses them into entries. read_host_file walks
 * search_paths in order and returns the path and bytes of the first readable file. text_lines
 * splits those bytes into trimmed, non-empty lines, which the parse_* functions split into fields,
 * dropping lines that do not fit. find_ysf_host then picks an entry from a parsed YSF list by id
 * or by name.
 */
#include "app/host_lists.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/config.h"
#include "common/log.h"
#include "common/text.h"

namespace host_lists {

namespace {

std::string trim(std::string_view s) {
    return std::string(text::trim(s));
}

// Always returns at least one field and keeps empty ones, so "a;;b " gives "a", "" and "b". On the
// last piece `at` is npos, and substr clamps the overlong count to the end of the line.
std::vector<std::string> split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = line.find(separator, from);
        fields.push_back(trim(std::string_view(line).substr(from, at - from)));
        if (at == std::string::npos) {
            return fields;
        }
        from = at + 1;
    }
}

// Only A-Z are folded, so bytes outside ASCII must match exactly.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::vector<std::string> text_lines(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    // Using `<=` lets the text after the last line break be read as well; a trailing empty piece
    // is dropped like any blank line.
    while (from <= bytes.size()) {
        const std::size_t at = bytes.find_first_of("\r\n", from);
        const std::size_t end = at == std::string_view::npos ? bytes.size() : at;
        if (std::string line = trim(bytes.substr(from, end - from)); !line.empty()) {
            lines.push_back(std::move(line));
        }
        if (at == std::string_view::npos) {
            break;
        }
        from = at + 1;
        // A CR followed by an LF is consumed as one break, while a lone CR or a lone LF ends a
        // line by itself.
        if (bytes[at] == '\r' && from < bytes.size() && bytes[from] == '\n') {
            ++from;
        }
    }
    return lines;
}

std::vector<YsfHost> parse_ysf_hosts(std::string_view bytes) {
    std::vector<YsfHost> hosts;
    for (const std::string& line : text_lines(bytes)) {
        const auto fields = split(line, ';');
        if (fields.size() < 5) {
            continue;
        }
        const auto port = config::to_int(fields[4]);
        // Besides to_int, the character test limits the field to signs and digits, so "42000x" is
        // skipped. The range allows 0..65535, so port 0 is kept here.
        if (!port || fields[4].find_first_not_of("+-0123456789") != std::string::npos ||
            *port < 0 || *port > 65535) {
            continue;
        }
        // Fields after the fifth are ignored.
        hosts.push_back({fields[0], fields[1], fields[2], fields[3], static_cast<int>(*port)});
    }
    return hosts;
}

std::vector<NamedHost> parse_xlx_hosts(std::string_view bytes) {
    std::vector<NamedHost> hosts;
    for (const std::string& line : text_lines(bytes)) {
        const auto fields = split(line, ';');
        if (fields.size() >= 2) {
            hosts.push_back({fields[0], fields[1]});
        }
    }
    return hosts;
}

std::vector<NamedHost> parse_fcs_masters(std::string_view bytes) {
    std::vector<NamedHost> hosts;
    for (const std::string& line : text_lines(bytes)) {
        const std::size_t comma = line.find(',');
        if (comma != std::string::npos) {
            // The line is split at the first comma only, so the host part may itself contain
            // commas.
            hosts.push_back({trim(std::string_view(line).substr(0, comma)),
                             trim(std::string_view(line).substr(comma + 1))});
        }
    }
    return hosts;
}

std::vector<std::filesystem::path> search_paths(const std::string& file_name,
                                                const std::filesystem::path& ini_path,
                                                const std::filesystem::path& program_dir) {
    // A bare file name such as "ysf.ini" has no parent path, so its folder is taken as ".".
    const std::filesystem::path ini_dir =
        ini_path.has_parent_path() ? ini_path.parent_path() : std::filesystem::path(".");
    return {(ini_dir / "data" / file_name).lexically_normal(),
            (program_dir / "data" / file_name).lexically_normal(),
            std::filesystem::path("data") / file_name};
}

std::optional<HostFile> read_host_file(const std::string& file_name,
                                       const std::filesystem::path& ini_path,
                                       const std::filesystem::path& program_dir) {
    for (const auto& path : search_paths(file_name, ini_path, program_dir)) {
        std::error_code ec;
        // The error_code overload keeps a stat failure from throwing; such a path is simply
        // skipped.
        if (!std::filesystem::is_regular_file(path, ec)) {
            continue;
        }
        // Binary mode keeps CR bytes for text_lines to handle. Streaming an empty file inserts no
        // characters, which sets failbit on `bytes`, so an empty file is logged and skipped like
        // an unreadable one.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        if (!in || !(bytes << in.rdbuf()) || in.bad()) {
            LOG_WARNING("No se pudo leer {}", path.string());
            continue;
        }
        return HostFile{path, bytes.str()};
    }
    return std::nullopt;
}

// All entries are searched by id before any by name, so an id match later in the list beats an
// earlier name match. The key is trimmed, and an empty key matches nothing.
std::optional<YsfHost> find_ysf_host(const std::vector<YsfHost>& hosts, std::string_view key) {
    const std::string wanted = trim(key);
    if (wanted.empty()) {
        return std::nullopt;
    }
    for (const auto& h : hosts) {
        if (h.id == wanted) {
            return h;
        }
    }
    for (const auto& h : hosts) {
        if (same_ignoring_ascii_case(h.name, wanted)) {
            return h;
        }
    }
    return std::nullopt;
}

}  // namespace host_lists
