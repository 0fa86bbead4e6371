// Writes the seed corpus of every fuzz target from the same fixtures the tests use: the radio
// simulator's frames, packets made by YSFDBuilder, the server simulator's replies and the sample
// configuration, the host-list fixtures and lookup answers. Run once when a format changes:
//
//   fuzz_make_seeds FUZZ_SOURCE_DIR
//
// The files are small and committed under fuzz/corpus/<target>/.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "coding/ysffich.h"
#include "radio/utils_ft5d.h"
#include "radio_sim.h"
#include "voice/ysfd_builder.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Set once from the command line in main before any seeds are written; every corpus file goes
// under it, and the sample configuration and host fixtures are found from its parent directory.
fs::path g_root;

// Creates corpus/<target> when it is missing and writes the bytes exactly as given, in binary
// mode, replacing any earlier file of the same name; the temporary stream closes at the end of the
// statement.
void write(const std::string& target, const std::string& name, const Bytes& bytes) {
    const fs::path dir = g_root / "corpus" / target;
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Copies each char as one byte, so an escape such as "\xff" becomes the byte 0xFF; no terminating
// zero is added.
Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

Bytes frame(char letter, const std::string& payload) {
    return utils_ft5d::build_frame(letter, payload);
}

// The payload is "00C02", the index as four uppercase hex digits, "00", then (i * 11) & 0xFF as
// two hex digits, then the simulator's voice hex; for i = 3 that gives "00C02" "0003" "00" "21",
// so each index gives a different frame.
Bytes voice_frame(unsigned i) {
    return frame('R',
                 fmt::format("00C02{:04X}00{:02X}{}", i, (i * 11) & 0xFF, radio_sim::voice_hex(i)));
}

// One whole transmission in order: an H frame carrying a callsign, the model's PTT-on C frame, the
// given number of voice frames, then the model's PTT-off C frame.
Bytes over(const std::string& model, unsigned frames) {
    Bytes s;
    append(s, frame('H', "001E2100200010E0001     EA1ABC    00"));
    append(s, frame('C', radio_sim::ptt_on_code(model) + "00"));
    for (unsigned i = 0; i < frames; ++i) {
        append(s, voice_frame(i));
    }
    append(s, frame('C', radio_sim::ptt_off_code(model) + "00"));
    return s;
}

// The prefix comes first; radio_stream reads its first byte as the model index and its second as
// the read-size seed.
Bytes with_prefix(std::initializer_list<std::uint8_t> prefix, const Bytes& body) {
    Bytes out(prefix);
    append(out, body);
    return out;
}

// A piece with a two-byte length, as the scripts read it.
void piece16(Bytes& out, const Bytes& data) {
    out.push_back(static_cast<std::uint8_t>(data.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(data.size() & 0xFF));
    append(out, data);
}

// The same byte copy for a fixed-size array.
template <std::size_t N>
Bytes bytes_of(const std::array<std::uint8_t, N>& a) {
    return Bytes(a.begin(), a.end());
}

void radio_seeds() {
    const std::string v0030 = radio_sim::make_v0030("FT5D", "EXP", "1.20", "20231105", "12345");
    // m runs through the first three entries of radio_stream's MODELS list in the same order. Seed
    // 0 feeds the stream in one read, and seed 7 makes radio_stream cut it into pseudo-random
    // reads of 1 to 200 bytes.
    for (std::uint8_t m = 0; m < 3; ++m) {
        const std::string model = m == 0 ? "FT5D" : m == 1 ? "FTM-100D" : "FTM-510D";
        write("radio_stream", "over_" + model, with_prefix({m, 0}, over(model, 3)));
        write("radio_stream", "over_pieces_" + model, with_prefix({m, 7}, over(model, 2)));
    }
    // Leading junk, then real frames, and it ends on a bare 0x01 and 'C' with nothing after them,
    // so the stream stops inside an unfinished frame.
    Bytes noisy = bytes_of("\xff\x01R\x04junk");
    append(noisy, voice_frame(1));
    append(noisy, frame('G', "0000"));
    append(noisy, frame('P', "010010"));
    noisy.push_back(0x01);
    noisy.push_back('C');
    write("radio_stream", "noise_and_cut", with_prefix({0, 3}, noisy));
    // 2100 bytes is more than the 2048-byte limit radio_stream checks, so the leftover must be
    // trimmed before the C frame behind it can be read.
    Bytes flood(2100, 'x');
    flood[5] = 0x01;
    append(flood, frame('C', "000B0903000"));
    write("radio_stream", "overflow", with_prefix({0, 0}, flood));
    // Model byte 3 selects "IC-OTHER" while the frames are built with FT5D's PTT codes.
    write("radio_stream", "other_model", with_prefix({3, 0}, over("FT5D", 1)));

    // Seeds for radio_reply: the V text alone, the V text followed by a P frame, and a bare 0x01
    // "M0045" opening before the V frame.
    Bytes reply = frame('V', v0030);
    write("radio_reply", "v0030", reply);
    append(reply, frame('P', "0100100"));
    write("radio_reply", "v0030_then_p", reply);
    Bytes cut = bytes_of("\x01M0045");
    append(cut, frame('V', v0030));
    write("radio_reply", "cut_then_v", cut);
    // Keeps only the first 46 characters of the same V0030 text, so the identification step meets
    // a text too short for it.
    write("radio_reply", "short_v", frame('V', v0030.substr(0, 46)));
    write("radio_reply", "echo_b", frame('B', "00010"));
}

void ysf_seeds() {
    YSFDBuilder builder("EA9GW", "EA9XYZ", "YSF", "");
    const auto header = builder.build_header("EA9XYZ", "E0001");
    std::vector<YSFDBuilder::Packet> voice;
    for (unsigned i = 0; i < 8; ++i) {
        voice.push_back(builder.build_voice(Bytes(64, static_cast<std::uint8_t>(i * 7)),
                                            static_cast<std::uint8_t>(0xF7 - i), "EA9XYZ", ""));
    }
    const auto terminator = builder.build_terminator();
    YSFDBuilder fcs("EA9GW", "EA9XYZ", "FCS", "05");
    const auto fcs_voice = fcs.build_voice(Bytes(64, 0x33));

    // FICH areas.
    write("ysffich", "header", Bytes(header.begin() + 40, header.begin() + 65));
    // Bytes 40 to 64 of each packet, 25 bytes, as the ysffich target reads them.
    write("ysffich", "voice", Bytes(voice[2].begin() + 40, voice[2].begin() + 65));
    write("ysffich", "terminator", Bytes(terminator.begin() + 40, terminator.begin() + 65));
    write("ysffich", "fcs_voice", Bytes(fcs_voice.begin() + 40, fcs_voice.begin() + 65));
    // Two single-bit flips in the header's FICH, at bytes 3 and 17.
    Bytes flipped(header.begin() + 40, header.begin() + 65);
    flipped[3] ^= 0x10;
    flipped[17] ^= 0x01;
    write("ysffich", "header_two_flips", flipped);
    write("ysffich", "zero", Bytes(25, 0));

    // Frames from packet byte 35.
    const auto frame_of = [](const YSFDBuilder::Packet& p) {
        return Bytes(p.begin() + 35, p.end());
    };
    write("ysfpayload", "header", with_prefix({0}, frame_of(header)));
    write("ysfpayload", "voice0", with_prefix({0}, frame_of(voice[0])));
    write("ysfpayload", "voice6", with_prefix({0}, frame_of(voice[6])));
    write("ysfpayload", "terminator", with_prefix({0}, frame_of(terminator)));
    write("ysfpayload", "header_cut", with_prefix({0xF7}, frame_of(header)));

    // Bridge: header, voice, terminator; a PTT in the middle; a voice packet longer than 155.
    Bytes over;
    over.push_back(0);
    piece16(over, bytes_of(header));
    for (unsigned i = 0; i < 5; ++i) {
        over.push_back(0);
        piece16(over, bytes_of(voice[i]));
    }
    over.push_back(0);
    piece16(over, bytes_of(terminator));
    write("bridge_rx", "over", over);
    Bytes crossed;
    crossed.push_back(0);
    piece16(crossed, bytes_of(header));
    crossed.push_back(2 | 4);  // the radio keys up
    crossed.push_back(0);
    piece16(crossed, bytes_of(voice[1]));
    crossed.push_back(2);  // and down
    crossed.push_back(0);
    // voice[2] is padded with 0x55 bytes out to 200, longer than the 155 named above.
    Bytes longer = bytes_of(voice[2]);
    longer.resize(200, 0x55);
    piece16(crossed, longer);
    crossed.push_back(0);
    piece16(crossed, bytes_of(terminator));
    crossed.push_back(3);
    crossed.push_back(128);
    append(crossed, bytes_of(radio_sim::voice_hex(3)));
    append(crossed, bytes_of("00F7"));
    write("bridge_rx", "crossed", crossed);
    Bytes coded = {1, 0x24, 0x06, 0x02, 0x00, 10};
    append(coded, bytes_of("YSFDEA9GW "));
    coded.push_back(1);
    append(coded, {0x64, 0x16, 0x02, 0x00, 0});
    coded.push_back(1);
    append(coded, {0xA4, 0x07, 0x02, 0x00, 0});
    write("bridge_rx", "coded_fich", coded);

    // Client: login replies, then link datagrams (choice bits: 0 reply, 1 stranger, 2 link step
    // with bit 2 = link up and bits 3-4 = what a re-link waits for, 3 re-link).
    const auto link_step = [](Bytes& s, bool up, unsigned wait, const Bytes& d) {
        s.push_back(static_cast<std::uint8_t>(2 | (up ? 4 : 0) | (wait << 3)));
        piece16(s, d);
    };
    Bytes ysf = {0, 0};
    piece16(ysf, bytes_of("YSFPREFLECTOR "));
    link_step(ysf, true, 0, bytes_of("YSFPREFLECTOR  "));
    link_step(ysf, true, 0, bytes_of(header));
    link_step(ysf, true, 0, bytes_of(voice[0]));
    link_step(ysf, false, 0, bytes_of(voice[1]));
    link_step(ysf, true, 0, bytes_of("YSFU"));
    ysf.push_back(3);
    piece16(ysf, bytes_of("YSFPREFLECTOR "));
    link_step(ysf, false, 1, bytes_of("YSFPREFLECTOR "));
    link_step(ysf, false, 1, bytes_of(voice[2]));
    write("ysf_client", "ysf_link", ysf);

    Bytes fcs_login = {1, 1, 5};
    append(fcs_login, bytes_of("junk!"));
    fcs_login.push_back(0);
    piece16(fcs_login, bytes_of("YSFPFCS00105"));
    link_step(fcs_login, true, 0, bytes_of(fcs_voice));
    write("ysf_client", "fcs_stranger", fcs_login);

    Bytes refused = {2, 0};
    piece16(refused, bytes_of("YSFU"));
    link_step(refused, false, 0, bytes_of("YSFP"));
    write("ysf_client", "xlx_refused", refused);

    // The first reply carries four more bytes after the 16-character acknowledgement; the later
    // ones are the bare acknowledgement.
    Bytes first = bytes_of("YSFACKBM3142    ");
    append(first, {0x5A, 0x12, 0xC3, 0x7E});
    const Bytes later = bytes_of("YSFACKBM3142    ");
    Bytes bm = {3, 0};
    piece16(bm, first);
    bm.push_back(0);
    piece16(bm, later);
    bm.push_back(0);
    piece16(bm, later);
    link_step(bm, true, 0, bytes_of("YSFPBM"));
    link_step(bm, true, 2, first);
    link_step(bm, true, 0, bytes_of(voice[3]));
    bm.push_back(3);
    piece16(bm, first);
    piece16(bm, later);
    piece16(bm, later);
    write("ysf_client", "bm_link", bm);
    Bytes bm_nak = {3, 0};
    piece16(bm_nak, first);
    bm_nak.push_back(0);
    piece16(bm_nak, bytes_of("YSFNAK"));
    link_step(bm_nak, false, 0, bytes_of(voice[4]));
    write("ysf_client", "bm_refused", bm_nak);
    Bytes bm_bad = {3, 0};
    // The literal is split after "\xfe" because a hex escape goes on through any hex digits, and
    // otherwise "3142" would be read as part of the escape.
    Bytes bad_text = bytes_of(
        "YSFACK\xff\xfe"
        "3142    ");
    piece16(bm_bad, bad_text);
    write("ysf_client", "bm_not_utf8", bm_bad);
}

void config_seeds(const fs::path& sample) {
    std::ifstream in(sample, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    write("config", "sample", bytes_of(text.str()));
    write("config", "dialect",
          bytes_of("[DEFAULT]\nrts = 0\n\n[ft5d]\nPORT = /dev/ttyUSB1 ; comment\n"
                   "model: FTM-100D\nsysop = QZ7TRL#1\n\n[radio]\nfreq = 430.1\n"
                   "offset = -5.0\npower = 7\n\n[ysf]\ncallsign = QZ7TRL-7\n"
                   "gateway_callsign = QZ7TRL/GW\nremove_prefix = 1\n"
                   "notes = first line\n   second line\n\n   third\n"
                   "[bm]\npassword = pa%ss\n"));
    write("config", "refused", bytes_of("port = x\n[ft5d]\nport = a\nport = b\n"));
    write("config", "bad_numbers",
          bytes_of("[general]\nlog_maxBytes = 12k\n[radio]\nfreq = nan\n"
                   "offset = 1e400\npower = -1\n[ft5d]\nrts = yes\n"));
}

// Reads the whole file in binary, so CR LF line endings and any byte-order mark stay exactly as
// they are on disk.
Bytes read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return bytes_of(text.str());
}

// Host lists: the most suggestions asked for, a query, then the file.
void host_list_seeds(const fs::path& fixtures) {
    const auto seed = [](std::uint8_t max, std::string_view query, const Bytes& file) {
        Bytes s{max, static_cast<std::uint8_t>(query.size())};
        append(s, bytes_of(query));
        append(s, file);
        return s;
    };
    // The seeds cover a limit of 3 with a partial query, a limit of 0, and an empty query, so each
    // branch of check_lookups is reached.
    write("host_list", "ysf", seed(3, "sur", read_all(fixtures / "YSFHosts.txt")));
    write("host_list", "xlx", seed(0, "XLX", read_all(fixtures / "XLXHosts.txt")));
    write("host_list", "fcs", seed(0, "", read_all(fixtures / "fcs_masters.txt")));
    write("host_list", "json", seed(5, "00", read_all(fixtures / "YSFHosts.json")));
    // Lines with padding around fields, a lone CR used as a line break, a comment line, a port of
    // 42000.5, a comma-separated FCS line, an invalid UTF-8 byte and lines holding only
    // whitespace.
    write("host_list", "odd_lines",
          seed(2, "a",
               bytes_of(" 7 ; A b ; c ; h.example.org ; 42001 ; z\r\n;;;;42000\r#9;N;D;x;1\n"
                        "00001;Sala;<b>Prueba</b>;192.0.2.1;42000.5\nFCS002,a,b\n"
                        "x\xffy;h\n\n \t \n")));
    // Opens with the UTF-8 byte-order mark. It also holds a null name, a port written "+1", a bare
    // number in the list, a fractional port and an extra key after the list.
    write("host_list", "odd_json",
          seed(1, "s",
               bytes_of("\xef\xbb\xbf{\"reflectors\":[{\"designator\":\" 1 \",\"name\":null,"
                        "\"port\":+1},{\"designator\":\"2\",\"port\":65535,\"ipv6\":\"::1\"},"
                        "7,{\"designator\":\"3\",\"port\":1.5,\"ipv4\":\"h\"}],\"x\":[]}")));
}

// Lookup answers: a callsign heard, then the answer body.
void dmr_answer_seeds() {
    const auto seed = [](std::string_view callsign, std::string_view body) {
        Bytes s{static_cast<std::uint8_t>(callsign.size())};
        append(s, bytes_of(callsign));
        append(s, bytes_of(body));
        return s;
    };
    write("gui_dmr_answer", "found",
          seed(" qz7trl ",
               "{\"count\": 1, \"results\": [{\"callsign\":\"QZ7TRL\",\"fname\":\" Ana \","
               "\"surname\":\"P\",\"city\":\"Rosario\",\"state\":null,\"country\":"
               "\"Argentina\",\"radio_id\":7220001,\"id\":1,\"lastheard\":\"2025-01-02\"},"
               "{\"callsign\":\"X\"}]}"));
    write("gui_dmr_answer", "by_id",
          seed("EA1/QZ7 X",
               "{\"results\":[{\"callsign\":\"<i>Q</i>\",\"fname\":\"Ana\",\"id\":7.5,"
               "\"city\":true,\"country\":[1]}]}"));
    write("gui_dmr_answer", "not_found", seed("QZ7TRL", "{\"count\":0,\"results\":[]}"));
    write("gui_dmr_answer", "refused", seed("", "{\"results\":[3]}"));
    write("gui_dmr_answer", "not_utf8", seed("Q&Z", "{\"results\":[{\"fname\":\"\xff\"}]}"));
}

}  // namespace

// Takes exactly one argument, the fuzz source directory, and exits with 2 otherwise. The sample
// configuration and the host fixtures are read from the dist and tests folders beside that
// directory.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds FUZZ_SOURCE_DIR\n");
        return 2;
    }
    // Must be set before the seed functions run, because each of them writes under this root.
    g_root = argv[1];
    radio_seeds();
    ysf_seeds();
    config_seeds(g_root.parent_path() / "dist" / "tarnvale.sample.ini");
    host_list_seeds(g_root.parent_path() / "tests" / "data" / "hosts");
    dmr_answer_seeds();
    return 0;
}
