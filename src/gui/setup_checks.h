#pragma once

// The checks the setup dialog makes before it saves: what the programs need to start (the port,
// the sysop and the station callsign) and numbers they can use (a frequency and an offset the
// radio accepts, a DMR ID of digits).

#include <string>
#include <vector>

#include "common/settings.h"

namespace setup_checks {

// The fields a problem can be in, in the dialog's order.
enum class Field { PORT, SYSOP, CALLSIGN, FREQ, OFFSET, DMR_ID };

struct Problem {
    Field field;
    std::string message;  // Spanish, starts with the field's caption ("Sysop: …")
};

// The problems of the settings about to be saved, in the dialog's order; none when they may be
// saved. Looks at the port, sysop, station callsign and DMR ID of the form, and at the frequency
// and offset as the links read them (an absent or blank offset counts as none).
std::vector<Problem> problems(const settings::Settings& next);

}  // namespace setup_checks
