#pragma once

// The reflectors of the host lists that the dashboard offers for what the user typed in its
// "Reflector" field, and links when the text names one exactly.

#include <cstddef>
#include <string_view>
#include <vector>

#include "app/dashboard.h"
#include "app/headless_settings.h"

namespace host_suggestions {

// The reflectors of YSFHosts.txt, XLXHosts.txt and fcs_masters.txt (looked for where the program
// looks for its host lists) whose id or name holds `query`, letter case aside; best first (the
// whole id or name, then its beginning, then anywhere in it; YSF before XLX before FCS; then file
// order), at most `max`. A query that ends, after a blank, in a module letter A to J suggests
// XLX reflectors on that module, and one that ends in a number 1 to 99 FCS servers in that
// room. Without one an XLX reflector is offered on its own default module and an FCS server in
// room 01, the desktop program's first room. An empty query gets nothing.
std::vector<Dashboard::HostSuggestion> suggest(const headless_settings::HostListPlaces& places,
                                               std::string_view query, std::size_t max);

}  // namespace host_suggestions
