#include "app/host_suggestions.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "common/text.h"
#include "station/host_list.h"

namespace host_suggestions {

namespace {

// How well `term` (lower case) matches `field`: 0 the whole of it, 1 its beginning, 2 anywhere
// in it; none when it is not in it.
std::optional<int> rank(std::string_view field, std::string_view term) {
    if (term.empty()) {
        return std::nullopt;
    }
    const std::string f = text::ascii_lowered(field);
    if (f == term) {
        return 0;
    }
    if (f.starts_with(term)) {
        return 1;
    }
    if (f.find(term) != std::string::npos) {
        return 2;
    }
    return std::nullopt;
}

std::optional<int> best(std::optional<int> a, std::optional<int> b) {
    if (!a) {
        return b;
    }
    if (!b) {
        return a;
    }
    return std::min(*a, *b);
}

// What a name is searched by, and the room or module that search links.
struct Reading {
    std::string term;
    std::string room;
};

// The query split before its last blank, when what follows it is a room: {rest, last word}.
std::optional<std::pair<std::string, std::string>> split_last_word(const std::string& query) {
    const std::size_t blank = query.find_last_of(' ');
    if (blank == std::string::npos) {
        return std::nullopt;
    }
    std::string rest(text::trim(std::string_view(query).substr(0, blank)));
    if (rest.empty()) {
        return std::nullopt;
    }
    return std::pair{std::move(rest), query.substr(blank + 1)};
}

std::vector<Reading> xlx_readings(const std::string& query) {
    std::vector<Reading> readings{{query, ""}};
    if (const auto split = split_last_word(query);
        split && split->second.size() == 1 && split->second[0] >= 'a' && split->second[0] <= 'j') {
        readings.push_back(
            {split->first, std::string(1, static_cast<char>(split->second[0] - 'a' + 'A'))});
    }
    return readings;
}

std::vector<Reading> fcs_readings(const std::string& query) {
    std::vector<Reading> readings{{query, "01"}};
    if (const auto split = split_last_word(query);
        split && split->second.size() <= 2 && text::all_digits(split->second)) {
        const int room = std::stoi(split->second);
        if (room >= 1 && room <= 99) {
            readings.push_back({split->first, (room < 10 ? "0" : "") + std::to_string(room)});
        }
    }
    return readings;
}

struct Ranked {
    int rank;
    int list;  // YSF, XLX, FCS
    Dashboard::HostSuggestion suggestion;
};

// The named hosts of one list (XLX or FCS) under each reading of the query; the best reading of
// each host is kept.
template <class Host>
void add_named(std::vector<Ranked>& out, int list, const char* protocol,
               const std::vector<Host>& hosts, const std::vector<Reading>& readings) {
    for (const auto& h : hosts) {
        std::optional<int> found;
        const Reading* chosen = nullptr;
        // The reading that names a room wins a tie: the user typed it.
        for (auto it = readings.rbegin(); it != readings.rend(); ++it) {
            const auto r = rank(h.name, it->term);
            if (r && (!found || *r < *found)) {
                found = r;
                chosen = &*it;
            }
        }
        if (!found) {
            continue;
        }
        Dashboard::HostSuggestion s;
        s.name = h.name;
        s.protocol = protocol;
        s.room = chosen->room;
        s.exact = *found == 0;
        s.link.protocol = protocol;
        s.link.host = h.host;
        if (!s.room.empty()) {
            s.link.room = s.room;
        }
        out.push_back({*found, list, std::move(s)});
    }
}

}  // namespace

std::vector<Dashboard::HostSuggestion> suggest(const headless_settings::HostListPlaces& places,
                                               std::string_view query, std::size_t max) {
    const std::string q = text::ascii_lowered(text::trim(query));
    if (q.empty() || max == 0) {
        return {};
    }
    std::vector<Ranked> found;
    // A list that is missing or unreadable offers nothing; its reader has logged why.
    for (const auto& h : host_list::read_ysf_hosts(places.ini_path, places.program_dir).entries) {
        const auto r = best(rank(h.id, q), rank(h.name, q));
        if (!r) {
            continue;
        }
        Dashboard::HostSuggestion s;
        s.id = h.id;
        s.name = h.name;
        s.protocol = "YSF";
        s.exact = *r == 0;
        s.link.protocol = "YSF";
        if (!h.id.empty()) {
            s.link.ysf_host = h.id;
        } else {
            s.link.host = h.host;
            s.link.port = std::to_string(h.port);
        }
        found.push_back({*r, 0, std::move(s)});
    }
    add_named(found, 1, "XLX",
              host_list::read_xlx_hosts(places.ini_path, places.program_dir).entries,
              xlx_readings(q));
    add_named(found, 2, "FCS",
              host_list::read_fcs_masters(places.ini_path, places.program_dir).entries,
              fcs_readings(q));
    std::stable_sort(found.begin(), found.end(), [](const Ranked& a, const Ranked& b) {
        return std::pair(a.rank, a.list) < std::pair(b.rank, b.list);
    });
    std::vector<Dashboard::HostSuggestion> out;
    for (auto& f : found) {
        if (out.size() == max) {
            break;
        }
        out.push_back(std::move(f.suggestion));
    }
    return out;
}

}  // namespace host_suggestions
