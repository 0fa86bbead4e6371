/*
 * Keeps INI settings in memory as ordered sections of lower-cased keys, reads them from text or a
 * file, and writes them back. parse_config walks the text line by line, gathering each key's value
 * with its indented continuation lines, and fills a Config through add_section and set.
 * load_config only reads the file and hands its text to parse_config. write and save first call
 * check_writable, which parses each header and key line on its own and refuses anything that would
 * not come back identical.
 */
#include "common/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/text.h"

namespace config {

namespace {

// Each char is passed to tolower as unsigned char, since a negative value other than EOF is
// undefined for it.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

using text::is_blank;

std::string trim(std::string_view s) {
    return std::string(text::trim(s));
}

std::string error_text(int err) {
    return std::strerror(err);
}

// Position where an inline comment starts: a '#' or ';' at the start of the line or right after
// whitespace. npos when there is none.
std::size_t inline_comment_start(const std::string& line) {
    // "a #b" gives 2 while "a#b" gives npos, so a '#' inside a word stays in the value.
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((line[i] == '#' || line[i] == ';') && (i == 0 || is_blank(line[i - 1]))) {
            return i;
        }
    }
    return std::string::npos;
}

}  // namespace

// ---- Config ----

const Config::Section* Config::find(const std::string& section) const {
    for (const auto& s : _sections) {
        if (s.name == section)
            return &s;
    }
    return nullptr;
}

Config::Section& Config::find_or_add(const std::string& section) {
    for (auto& s : _sections) {
        if (s.name == section)
            return s;
    }
    // push_back can reallocate _sections, so a pointer or reference from an earlier find or
    // find_or_add is no longer valid once a section is added.
    _sections.push_back(Section{section, {}});
    return _sections.back();
}

bool Config::has_section(const std::string& section) const {
    // DEFAULT is reported as absent even when it holds keys, as in sections().
    return section != DEFAULT_SECTION && find(section) != nullptr;
}

void Config::add_section(const std::string& section) {
    if (section == DEFAULT_SECTION) {
        throw ConfigError("No se puede agregar la sección DEFAULT");
    }
    find_or_add(section);
}

void Config::set(const std::string& section, const std::string& key, const std::string& value) {
    auto& s = find_or_add(section);
    // Keys are stored lower-cased; setting a key that exists replaces its value in place, keeping
    // its position.
    const std::string k = lower(key);
    for (auto& [name, v] : s.keys) {
        if (name == k) {
            v = value;
            return;
        }
    }
    s.keys.emplace_back(k, value);
}

std::optional<std::string> Config::lookup(const std::string& section,
                                          const std::string& key) const {
    const std::string k = lower(key);
    const Section* s = find(section);
    // A named section that does not exist gives nullopt even when DEFAULT holds the key; only an
    // existing section falls back to DEFAULT.
    if (s == nullptr && section != DEFAULT_SECTION)
        return std::nullopt;
    if (s != nullptr) {
        for (const auto& [name, v] : s->keys) {
            if (name == k)
                return v;
        }
    }
    // The d != s test keeps a lookup in DEFAULT itself from searching it twice; with DEFAULT
    // missing, lookup("DEFAULT", k) returns nullopt.
    if (const Section* d = find(DEFAULT_SECTION); d != nullptr && d != s) {
        for (const auto& [name, v] : d->keys) {
            if (name == k)
                return v;
        }
    }
    return std::nullopt;
}

std::string Config::get(const std::string& section, const std::string& key,
                        const std::string& fallback) const {
    return lookup(section, key).value_or(fallback);
}

std::vector<std::string> Config::sections() const {
    std::vector<std::string> out;
    for (const auto& s : _sections) {
        if (s.name != DEFAULT_SECTION)
            out.push_back(s.name);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> Config::items(const std::string& section) const {
    const Section* s = find(section);
    return s != nullptr ? s->keys : std::vector<std::pair<std::string, std::string>>{};
}

// Every section and key is written only when reading its line back gives the same thing, so a
// value such as "ab #1" (read back as "ab") or one holding a line break is refused instead of
// being saved changed.
void Config::check_writable() const {
    for (const auto& s : _sections) {
        const std::string header = "[" + s.name + "]\n";
        Config back;
        try {
            // A header that fails to parse leaves back empty, so the test below refuses it: "[a
            // #b]" is cut at the '#' to "[a", which is no header.
            back = parse_config(header, "");
        } catch (const ConfigError&) {
        }
        // DEFAULT is skipped because parse_config never adds it from a header alone, only once a
        // key sets it.
        if (s.name != DEFAULT_SECTION &&
            (back.find(s.name) == nullptr || back._sections.size() != 1)) {
            throw ConfigError("No se puede guardar la sección [" + s.name +
                              "]: su nombre no se leería igual");
        }
        for (const auto& [key, value] : s.keys) {
            bool same = false;
            // A line break in the key or value would split the line, so such a pair is refused
            // without parsing.
            if (value.find_first_of("\r\n") == std::string::npos &&
                key.find_first_of("\r\n") == std::string::npos) {
                try {
                    // The pair must come back as the only key, unchanged: " x" is refused because
                    // the parser trims it to "x", and a key holding '=' splits there.
                    Config one = parse_config(header + key + " = " + value + "\n", "");
                    const Section* r = one.find(s.name);
                    same = r != nullptr && r->keys.size() == 1 && r->keys[0].first == key &&
                           r->keys[0].second == value;
                } catch (const ConfigError&) {
                }
            }
            if (!same) {
                throw ConfigError("No se puede guardar [" + s.name + "] " + key +
                                  ": el valor no se leería igual (salto de línea, espacios "
                                  "al borde, o # o ; después de un espacio)");
            }
        }
    }
}

void Config::write(std::ostream& out) const {
    // Checked before the first byte goes out, so a refused configuration writes nothing to out.
    check_writable();
    // DEFAULT first, as its own section, then the others in the order read or added.
    auto write_section = [&out](const Section& s) {
        out << '[' << s.name << "]\n";
        for (const auto& [key, value] : s.keys) {
            out << key << " = " << value << '\n';
        }
        out << '\n';
    };
    // An empty DEFAULT is not written, since its header alone would not recreate it when read
    // back.
    if (const Section* d = find(DEFAULT_SECTION); d != nullptr && !d->keys.empty()) {
        write_section(*d);
    }
    for (const auto& s : _sections) {
        if (s.name != DEFAULT_SECTION)
            write_section(s);
    }
}

void Config::save(const std::filesystem::path& path) const {
    std::ostringstream text;
    write(text);
    const std::string data = text.str();

    std::filesystem::path dir = path.parent_path();
    if (dir.empty())
        dir = ".";
    // The temporary file sits in the target's own directory so the rename stays within one
    // filesystem; mkstemp replaces the six X's with a unique suffix.
    std::string tmpl = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkstemp creates the file exclusively with mode 0600, so the password is never readable by
    // others, not even for a moment.
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        throw ConfigError("No se pudo guardar " + path.string() + ": " + error_text(errno));
    }
    // Closes and removes the temporary file, then throws; it never returns to the caller.
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        throw ConfigError("No se pudo guardar " + path.string() + ": " + error_text(err));
    };
    std::size_t done = 0;
    // write may store fewer bytes than asked or be interrupted, so the loop resumes from done and
    // retries on EINTR.
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        fail(errno);
    if (::fsync(fd) != 0)
        fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        throw ConfigError("No se pudo guardar " + path.string() + ": " + error_text(err));
    }
    // rename replaces the old file in one step, so readers see either the old or the new content;
    // on failure the temporary file is removed.
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        throw ConfigError("No se pudo guardar " + path.string() + ": " + error_text(err));
    }
    // Make the rename itself durable.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// ---- Reading ----

Config parse_config(const std::string& text, const std::string& source_name) {
    Config cfg;
    // What has been seen in this text, to refuse a section or key given twice.
    std::vector<std::string> seen_sections;
    std::vector<std::pair<std::string, std::string>> seen_keys;

    std::string section;  // current section name; empty before the first header
    bool in_section = false;
    std::string key;  // current key, for continuation lines
    std::vector<std::string> value_lines;
    // Indentation of the line that opened the current key; a later line indented deeper continues
    // its value.
    std::size_t key_indent = 0;

    auto fail = [&source_name](std::size_t lineno, const std::string& why) {
        throw ConfigError("No se pudo leer la configuración " + source_name + ", línea " +
                          std::to_string(lineno) + ": " + why);
    };
    // Joins the gathered lines with line breaks and drops trailing blanks and empty lines: "a",
    // "", "b", "" becomes "a", empty line, "b".
    auto finish_key = [&]() {
        if (key.empty())
            return;
        std::string joined;
        for (std::size_t i = 0; i < value_lines.size(); ++i) {
            if (i > 0)
                joined += '\n';
            joined += value_lines[i];
        }
        while (!joined.empty() && (joined.back() == '\n' || is_blank(joined.back()))) {
            joined.pop_back();
        }
        // set creates the section when it is missing, which is how DEFAULT enters the
        // configuration.
        cfg.set(section, key, joined);
        key.clear();
        value_lines.clear();
    };

    std::istringstream in(text);
    std::string raw;
    std::size_t lineno = 0;
    while (std::getline(in, raw)) {
        ++lineno;
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        const std::string stripped = trim(raw);
        const bool whole_comment = !stripped.empty() && (stripped[0] == '#' || stripped[0] == ';');
        std::size_t cut = whole_comment ? 0 : inline_comment_start(raw);
        const std::string value = trim(raw.substr(0, cut));
        if (value.empty()) {
            // A blank line may sit inside a continued value; a comment line never adds to it.
            if (cut == std::string::npos && !key.empty())
                value_lines.emplace_back();
            continue;
        }
        std::size_t indent = 0;
        while (indent < raw.size() && is_blank(raw[indent]))
            ++indent;

        // Any deeper-indented line continues the open key, even one that looks like a header or a
        // key line.
        if (!key.empty() && indent > key_indent) {
            value_lines.push_back(value);
            continue;
        }
        finish_key();
        key_indent = indent;

        // The last ']' closes the name and anything after it is ignored: "[radio] x" opens section
        // radio. "[]" fails close > 1 and is then refused below as a line without '=' or ':'.
        if (value.front() == '[') {
            const std::size_t close = value.rfind(']');
            if (close != std::string::npos && close > 1) {
                section = value.substr(1, close - 1);
                if (std::find(seen_sections.begin(), seen_sections.end(), section) !=
                    seen_sections.end()) {
                    fail(lineno, "la sección [" + section + "] aparece dos veces");
                }
                seen_sections.push_back(section);
                // add_section throws for DEFAULT, so DEFAULT is only marked as seen here and
                // appears once a key is set in it.
                if (section != Config::DEFAULT_SECTION)
                    cfg.add_section(section);
                in_section = true;
                continue;
            }
        }
        if (!in_section) {
            fail(lineno, "texto antes de la primera sección");
        }
        // The first '=' or ':' splits the line: "a: b=c" gives key a and value "b=c".
        const std::size_t delim = value.find_first_of("=:");
        if (delim == std::string::npos) {
            fail(lineno, "falta '=' o ':' en «" + value + "»");
        }
        std::string name = lower(trim(value.substr(0, delim)));
        if (name.empty()) {
            fail(lineno, "falta el nombre de la clave");
        }
        // Names are compared after lower-casing, so Port and port in one section count as the same
        // key.
        if (std::find(seen_keys.begin(), seen_keys.end(), std::make_pair(section, name)) !=
            seen_keys.end()) {
            fail(lineno, "la clave " + name + " aparece dos veces en [" + section + "]");
        }
        seen_keys.emplace_back(section, name);
        key = name;
        // The rest of the line, trimmed, is the value's first line; an empty value is allowed.
        value_lines.assign(1, trim(value.substr(delim + 1)));
    }
    finish_key();
    return cfg;
}

Config load_config(const std::filesystem::path& path) {
    std::error_code dir_ec;
    // Checked first so a folder gets its own message rather than a stream error.
    if (std::filesystem::is_directory(path, dir_ec)) {
        throw ConfigError("No se pudo leer la configuración " + path.string() + ": es una carpeta");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // errno is saved before the exists call below can overwrite it.
        const int err = errno;
        std::error_code ec;
        // Only a file that surely does not exist counts as empty; when exists itself fails, or the
        // file exists but will not open, the saved error is reported.
        if (!std::filesystem::exists(path, ec) && !ec)
            return Config{};
        throw ConfigError("No se pudo leer la configuración " + path.string() + ": " +
                          error_text(err));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        throw ConfigError("No se pudo leer la configuración " + path.string());
    }
    return parse_config(text.str(), path.string());
}

std::string get(const Config& cfg, const std::string& section, const std::string& key,
                const std::string& fallback) {
    return cfg.get(section, key, fallback);
}

namespace {

// The whole text, surrounding blanks aside, as a number: one optional sign ("+" or "-", not both)
// and nothing after the digits.
template <typename T, typename... Format>
std::optional<T> whole_number(const std::string& text, Format... format) {
    const std::string t = trim(text);
    const char* b = t.data();
    const char* e = t.data() + t.size();
    // from_chars takes '-' but not '+', so one '+' is skipped here and "+-5" is refused; " +42 "
    // gives 42, and "42abc" stops before e.
    if (b != e && *b == '+') {
        ++b;
        if (b != e && *b == '-')
            return std::nullopt;
    }
    T v{};
    auto [p, ec] = std::from_chars(b, e, v, format...);
    if (b == e || ec != std::errc{} || p != e)
        return std::nullopt;
    return v;
}

}  // namespace

std::optional<long long> to_int(const std::string& text) {
    return whole_number<long long>(text);
}

std::optional<double> to_double(const std::string& text) {
    const auto v = whole_number<double>(text, std::chars_format::general);
    // from_chars accepts "inf" and "nan", so results that are not finite are refused here; the
    // general format takes both fixed and exponent forms.
    if (v && !std::isfinite(*v))
        return std::nullopt;
    return v;
}

}  // namespace config
