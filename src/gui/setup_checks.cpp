/*
 * Collects the problems that block saving the setup: blank required fields, a frequency or offset
 * the radio's VFO frame rejects, and a DMR ID with non-digits, each tagged with its field.
 */
#include "gui/setup_checks.h"

#include "common/settings.h"
#include "common/text.h"
#include "radio/radio_frames.h"

namespace setup_checks {

namespace {

// Whether the radio's VFO set-up frame can carry these values: a frequency of 100 MHz up to
// 999.99999 MHz and an offset under 1000 MHz either way.
bool radio_takes(double freq_mhz, double offset_mhz) {
    if (freq_mhz <= 0.0) {
        // A negative frequency of two digits would still fill the frame's field.
        return false;
    }
    // The frame builder is the judge: any value it refuses with RadioError counts as out of range.
    try {
        (void)radio_frames::build_m_frame(freq_mhz, offset_mhz, 0);
        return true;
    } catch (const RadioError&) {
        return false;
    }
}

std::string quoted(const std::string& value) {
    return "\u00ab" + text::escape(value) + "\u00bb";
}

}  // namespace

std::vector<Problem> problems(const settings::Settings& next) {
    const settings::Form& form = next.form();
    std::vector<Problem> found;
    // Blank after trimming counts as missing, so a field of only spaces is refused too.
    const auto required = [&](Field field, const std::string& value, const char* message) {
        if (text::trim(value).empty()) {
            found.push_back({field, message});
        }
    };
    required(Field::PORT, form.port, "Puerto: eleg\u00ed o escrib\u00ed el puerto de la radio.");
    required(Field::SYSOP, form.sysop, "Sysop: escrib\u00ed el indicativo del sysop.");
    required(Field::CALLSIGN, form.callsign,
             "Callsign YSF: escrib\u00ed el indicativo de la estaci\u00f3n.");

    const settings::Frequencies& rf = next.client().rf;
    const std::string freq_text(text::trim(rf.freq_text));
    // An absent parsed value means the text did not read as a number; the message then quotes what
    // was typed, or asks for a value when nothing was.
    if (!rf.freq_mhz || !radio_takes(*rf.freq_mhz, settings::DEFAULT_OFFSET_MHZ)) {
        found.push_back(
            {Field::FREQ, freq_text.empty()
                              ? "Frecuencia: escrib\u00ed la frecuencia en MHz (ej: 436.900000)."
                              : "Frecuencia: " + quoted(freq_text) +
                                    " no es una frecuencia en MHz de 100 a 999.99999 "
                                    "(ej: 436.900000)."});
    }
    // The offset is tried with the default frequency so only the offset decides this check.
    if (!rf.offset_mhz || !radio_takes(settings::DEFAULT_FREQ_MHZ, *rf.offset_mhz)) {
        found.push_back(
            {Field::OFFSET, "Offset: " + quoted(std::string(text::trim(rf.offset_text))) +
                                " no es un desplazamiento en MHz menor que 1000 "
                                "(ej: +000.600000)."});
    }

    const std::string dmr_id(text::trim(form.dmr_id));
    // An empty ID passes, since npos is returned; "12a4" fails at index 2.
    if (dmr_id.find_first_not_of("0123456789") != std::string::npos) {
        found.push_back({Field::DMR_ID, "DMR ID: " + quoted(dmr_id) +
                                            " lleva algo que no es un d\u00edgito; escrib\u00ed "
                                            "solo n\u00fameros."});
    }
    return found;
}

}  // namespace setup_checks
