// The host lists as both programs read them: the three text forms (YSF, XLX, FCS) and the
// registries' JSON list, then the lookup by id or name and the suggestions over what was read.
//
// Input: one byte, the most suggestions asked for; a length-prefixed query; then the file. Every
// parser reads the same file.
//
// Checks: lines and fields are trimmed, valid UTF-8 and hold no line break (nor the list's
// separator where the format has one); every port is from 1 to 65535 and every JSON entry has a
// host; a list written back in its own form (text or JSON) reads back to the same entries; a JSON
// file is either a list or a problem, never both; the lookup finds only what matches; the
// suggestions are bounded, match the query, come best group first, and leave out no match while
// there is room.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "fuzz_input.h"
#include "station/host_list.h"

namespace {

using host_list::YsfHost;

bool clean(std::string_view field, char separator) {
    return field == text::trim(field) && text::is_valid_utf8(field) &&
           field.find_first_of("\r\n") == std::string_view::npos &&
           field.find(separator) == std::string_view::npos;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

// The suggestion group of an entry, as the reader ranks them; 5 when it does not match.
int group_of(const YsfHost& h, const std::string& q) {
    const std::string id = lowered(h.id);
    const std::string name = lowered(h.name);
    if (id == q)
        return 0;
    if (id.starts_with(q))
        return 1;
    if (name == q)
        return 2;
    if (name.starts_with(q))
        return 3;
    if (id.find(q) != std::string::npos || name.find(q) != std::string::npos)
        return 4;
    return 5;
}

// A JSON string literal: quotes, backslashes and control characters escaped.
std::string json_text(std::string_view s) {
    std::string out = "\"";
    for (const char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

void check_ysf_text(const std::vector<YsfHost>& hosts) {
    std::string written = "\n";  // a byte-order mark opening a field must not open the file
    for (const YsfHost& h : hosts) {
        for (const std::string* f : {&h.id, &h.name, &h.desc, &h.host}) {
            FUZZ_CHECK(clean(*f, ';'));
        }
        FUZZ_CHECK(h.port >= 1 && h.port <= 65535);
        written +=
            h.id + ";" + h.name + ";" + h.desc + ";" + h.host + ";" + std::to_string(h.port) + "\n";
    }
    FUZZ_CHECK(host_list::parse_ysf_hosts(written) == hosts);
}

void check_xlx_and_fcs(std::string_view bytes) {
    const auto xlx = host_list::parse_xlx_hosts(bytes);
    std::string written = "\n";
    for (const auto& h : xlx) {
        FUZZ_CHECK(clean(h.name, ';') && clean(h.host, ';'));
        FUZZ_CHECK(h.port == host_list::XLX_PORT);
        written += h.name + ";" + h.host + "\n";
    }
    FUZZ_CHECK(host_list::parse_xlx_hosts(written) == xlx);

    const auto fcs = host_list::parse_fcs_masters(bytes);
    written = "\n";
    for (const auto& m : fcs) {
        FUZZ_CHECK(clean(m.name, ','));
        FUZZ_CHECK(clean(m.host, '\n'));  // a host may hold commas
        written += m.name + "," + m.host + "\n";
    }
    FUZZ_CHECK(host_list::parse_fcs_masters(written) == fcs);
}

void check_json(std::string_view bytes) {
    const host_list::JsonHosts got = host_list::parse_ysf_hosts_json(bytes);
    if (!got.problem.empty()) {
        FUZZ_CHECK(got.hosts.empty() && got.skipped == 0);
        return;
    }
    std::string written = "{\"reflectors\": [";
    for (const YsfHost& h : got.hosts) {
        for (const std::string* f : {&h.id, &h.name, &h.desc, &h.host}) {
            FUZZ_CHECK(*f == text::trim(*f) && text::is_valid_utf8(*f));
        }
        FUZZ_CHECK(!h.host.empty());
        FUZZ_CHECK(h.port >= 1 && h.port <= 65535);
        if (&h != &got.hosts.front()) {
            written += ",";
        }
        written += "{\"designator\":" + json_text(h.id) + ",\"name\":" + json_text(h.name) +
                   ",\"description\":" + json_text(h.desc) + ",\"port\":" + std::to_string(h.port) +
                   ",\"ipv4\":" + json_text(h.host) + ",\"ipv6\":null}";
    }
    written += "]}";
    const host_list::JsonHosts again = host_list::parse_ysf_hosts_json(written);
    FUZZ_CHECK(again.problem.empty() && again.skipped == 0 && again.hosts == got.hosts);
}

void check_lookups(const std::vector<YsfHost>& hosts, std::string_view query, std::size_t max) {
    const std::string q = lowered(text::trim(query));

    if (const auto found = host_list::find_ysf_host(hosts, query)) {
        FUZZ_CHECK(!q.empty());
        FUZZ_CHECK(found->id == text::trim(query) || lowered(found->name) == q);
    }

    const auto suggested = host_list::suggest(hosts, query, max);
    FUZZ_CHECK(suggested.size() <= max);
    if (q.empty()) {
        FUZZ_CHECK(suggested.size() == std::min(max, hosts.size()));
        FUZZ_CHECK(std::equal(suggested.begin(), suggested.end(), hosts.begin()));
        return;
    }
    int previous = 0;
    for (const YsfHost& h : suggested) {
        const int group = group_of(h, q);
        FUZZ_CHECK(group < 5 && group >= previous);
        previous = group;
    }
    const auto matching = static_cast<std::size_t>(std::count_if(
        hosts.begin(), hosts.end(), [&](const YsfHost& h) { return group_of(h, q) < 5; }));
    FUZZ_CHECK(suggested.size() == std::min(max, matching));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::log_if_asked();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::size_t max = in.byte();
    const std::string query = fuzz::text(in.piece());
    const std::string bytes = fuzz::text(in.rest());

    for (const std::string& line : host_list::text_lines(bytes)) {
        FUZZ_CHECK(!line.empty() && clean(line, '\n'));
    }
    const auto hosts = host_list::parse_ysf_hosts(bytes);
    check_ysf_text(hosts);
    check_xlx_and_fcs(bytes);
    check_json(bytes);
    check_lookups(hosts, query, max);
    const auto json = host_list::parse_ysf_hosts_json(bytes);
    check_lookups(json.hosts, query, max);
    return 0;
}
