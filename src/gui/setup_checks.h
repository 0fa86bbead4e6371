#pragma once

// The checks the setup dialog makes before it saves: what the programs need to start (the port,
// the sysop and the station callsign) and numbers they can use (a frequency and an offset the
// radio accepts, a DMR ID of digits).

#include <string>
#include <vector>

#include "common/config.h"

namespace setup_checks {

// The fields a problem can be in, in the dialog's order.
enum class Field { PORT, SYSOP, CALLSIGN, FREQ, OFFSET, DMR_ID };

struct Problem {
    Field field;
    std::string message;  // Spanish, starts with the field's caption ("Sysop: …")
};

// The problems of the configuration about to be saved, in the dialog's order; none when it may be
// saved. Reads `ft5d` / `port`, `ft5d` / `sysop`, `ysf` / `callsign`, `radio` / `freq`,
// `radio` / `offset` and `radio` / `dmr_id`; an absent or blank offset counts as none, as the
// radio settings read it.
std::vector<Problem> problems(const config::Config& cfg);

}  // namespace setup_checks
