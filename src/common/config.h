#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace config {

// Raised for a configuration file that cannot be read or parsed, and for a write that fails or
// would not read back the same. The text names the file (and the line, section or key) so the
// user can act on it.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The program's settings: sections of text values, in the order they were read or added.
// Section names are exact; key names are kept in lower case and looked up without regard to case.
// A DEFAULT section supplies values for keys that another existing section lacks.
class Config {
public:
    static constexpr const char* DEFAULT_SECTION = "DEFAULT";

    bool has_section(const std::string& section) const;
    // Adds an empty section; a section that already exists is left as it is.
    void add_section(const std::string& section);
    // Sets a key of a section (adding the section when missing).
    void set(const std::string& section, const std::string& key, const std::string& value);
    // The value, or nullopt when the section or the key is missing.
    std::optional<std::string> lookup(const std::string& section, const std::string& key) const;
    std::string get(const std::string& section, const std::string& key,
                    const std::string& fallback = "") const;

    std::vector<std::string> sections() const;  // without DEFAULT
    // Own keys of a section in order (DEFAULT values not included).
    std::vector<std::pair<std::string, std::string>> items(const std::string& section) const;

    // Writes the whole configuration as INI text. Throws ConfigError, before writing anything,
    // when a section, key or value would read back differently.
    void write(std::ostream& out) const;
    // Writes atomically: a temporary file beside `path`, owner read/write only from the first
    // byte, synced, then renamed over `path`. On failure the old file stays as it was.
    void save(const std::filesystem::path& path) const;

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> keys;
    };
    const Section* find(const std::string& section) const;
    Section& find_or_add(const std::string& section);
    void check_writable() const;

    std::vector<Section> _sections;
};

// Parses INI text. `source_name` names the origin in error messages.
Config parse_config(const std::string& text, const std::string& source_name);

// Reads the configuration file; a missing file is an empty configuration.
Config load_config(const std::filesystem::path& path);

// The value, or `fallback` when the section or key is missing.
std::string get(const Config& cfg, const std::string& section, const std::string& key,
                const std::string& fallback = "");

// Converts a setting to a number only when the whole text, surrounding blanks aside, is one:
// "145.5" converts, "145.5 MHz" and "" do not.
std::optional<long long> to_int(const std::string& text);
std::optional<double> to_double(const std::string& text);

}  // namespace config
