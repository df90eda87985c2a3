// `wgserver journal show FILE [--json]`: each entry in plain words (or JSON);
// `wgserver journal verify FILE`: the checksums and the digests checked.
#include "wgserver/app/journal_commands.h"

#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "wgserver/journal/events.h"
#include "wgserver/journal/journal_file.h"
#include "wgserver/journal/journal_store.h"
#include "wgserver/journal/outputs.h"

namespace wg::app {

namespace fs = std::filesystem;
namespace jr = wg::journal;

namespace {

// Prints a journal's entries or checks them, and tells the result by exit status. run_journal()
// picks show() or verify() from the arguments, and both work on what jr::read_journal() returns.
// show() prints the entries it got before it reports a read error, with moment() and what()
// wording each one; verify() gives up at the first check that fails. Status 0 means done or all
// right, 1 a problem with the journal, 2 bad arguments.
constexpr const char* USAGE = "usage: wgserver journal show FILE [--json] | wgserver journal verify FILE\n";

// The recorded zone offset is added to the wall time before gmtime_r splits it, so the result
// doesn't depend on the reader's own time zone. Wall 0, zone 3600 and tick 12345 give "1970-01-01
// 01:00:00 (+12.345 s)". An entry lacking the wall time or the tick gives an empty string; a
// missing zone counts as 0.
std::string moment(const jr::Entry& entry) {
    const std::optional<int64_t> wall = entry.number(jr::field::WALL), tick = entry.number(jr::field::TICK);
    if (!wall || !tick) return "";
    const std::time_t shifted = static_cast<std::time_t>(*wall + entry.number(jr::field::ZONE).value_or(0));
    std::tm t{};
    gmtime_r(&shifted, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d (+%lld.%03lld s)", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<long long>(*tick / 1000),
                  static_cast<long long>(*tick % 1000));
    return text;
}

std::string what(const jr::Entry& entry) {
    const std::string k = entry.text(jr::field::KIND);
    // Built before the kind is known; the kinds that concern no channel leave it unused.
    const std::string channel = "channel " + entry.text(jr::field::CHANNEL);
    if (k == jr::kind::OPEN)
        return "journal opened: seed " + entry.text(jr::field::SEED) + ", module " +
               entry.text(jr::field::MODULE_FILE) + ", sales log " + entry.text(jr::field::SALES_LOG) + " at " +
               entry.text(jr::field::SALES_SIZE) + " bytes";
    if (k == jr::kind::LOGON) return entry.text(jr::field::USER) + " logs on at " + channel;
    if (k == jr::kind::LOGOFF) return channel + " logs off";
    if (k == jr::kind::PLACE)
        return channel + " is placed in module " + entry.text(jr::field::MODULE) + ", sub-state " +
               entry.text(jr::field::SUBSTATE);
    if (k == jr::kind::TYPE) return channel + " types \"" + entry.text(jr::field::LINE) + "\"";
    if (k == jr::kind::CLIENT)
        return channel + " sends " + entry.text(jr::field::MESSAGE_KIND) + " \"" + entry.text(jr::field::TEXT) + "\"";
    if (k == jr::kind::TIMERS) return "the timers due run";
    if (k == jr::kind::RIGHTS) return channel + " gets flags " + entry.text(jr::field::FLAGS);
    if (k == jr::kind::MAILED) return "the mail " + entry.text(jr::field::TEXT) + " is delivered";
    if (k == jr::kind::RESUMED) return "a new start carries the auction on";
    if (k == jr::kind::ATTACH)
        return channel + " is carried by edge " + entry.text(jr::field::EDGE) + " connection " +
               entry.text(jr::field::CONNECTION) + " (" + entry.text(jr::field::PEER) + ")";
    if (k == jr::kind::DETACH) return channel + " is no longer carried by an edge";
    if (k == jr::kind::START) return "the host starts the module";
    if (k == jr::kind::STOP) return "the host stops";
    // A kind without a phrase above is shown by its bare name, so a new kind still prints before
    // it gets wording here.
    return k;
}

int show(const fs::path& file, bool json) {
    const jr::JournalRead read = jr::read_journal(file);
    nlohmann::json all = nlohmann::json::array();
    for (const jr::Entry& entry : read.entries) {
        // Outputs that can't be decoded come back empty, and value_or() below turns that into an
        // empty list: the entry itself is still shown.
        const std::optional<std::vector<jr::Output>> outputs = jr::decode_outputs(entry.text(jr::field::OUTPUTS));
        if (json) {
            nlohmann::json item = nlohmann::json::object();
            // The encoded outputs are left out because their decoded form is added below under
            // "outputs".
            for (const jr::Field& f : entry.fields)
                if (f.name != jr::field::OUTPUTS) item[f.name] = f.value;
            nlohmann::json sent = nlohmann::json::array();
            for (const jr::Output& output : outputs.value_or(std::vector<jr::Output>{}))
                sent.push_back({{"kind", std::string(1, static_cast<char>(output.kind))},
                                {"channels", jr::channels_text(output)},
                                {"texts", output.texts}});
            item["outputs"] = sent;
            all.push_back(item);
            continue;
        }
        std::cout << "#" << entry.text(jr::field::NUMBER) << " " << moment(entry) << (moment(entry).empty() ? "" : " ")
                  << what(entry) << "\n";
        for (const jr::Output& output : outputs.value_or(std::vector<jr::Output>{}))
            std::cout << "    " << jr::describe(output) << "\n";
        // The opening entry's digests describe the files the journal began with, not a change, so
        // the words "now has" would be wrong for them.
        if (entry.text(jr::field::KIND) != jr::kind::OPEN)
            for (const auto& [name, digest] : jr::file_digests(entry))
                std::cout << "    the module's file " << name << " now has the digest " << digest << "\n";
    }
    // One array is written after the loop, so standard output holds a single JSON document. The
    // replace handler matters: a recorded text that isn't valid UTF-8 would otherwise make dump()
    // throw.
    if (json) std::cout << all.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    // Reported last, after the entries that could be read, and on standard error so that it
    // doesn't mix with the JSON.
    if (!read.error.empty()) {
        std::cerr << "wgserver: " << file.string() << ": " << read.error << "\n";
        return 1;
    }
    return 0;
}

int verify(const fs::path& file) {
    const jr::JournalRead read = jr::read_journal(file);
    if (!read.error.empty()) {
        std::cout << file.string() << ": " << read.error << "\n";
        return 1;
    }
    // Bytes past the last whole entry: a file of 1000 bytes with 960 whole reports the last 40.
    if (read.torn()) {
        std::cout << file.string() << ": the last " << (read.file_size - read.whole_size) << " bytes after entry "
                  << read.entries.size() << " are a write cut short\n";
        return 1;
    }
    // The test for no entries must come first, since front() on an empty list is undefined. The
    // digest check below also relies on entry 1 being the opening one.
    if (read.entries.empty() || read.entries.front().text(jr::field::KIND) != jr::kind::OPEN) {
        std::cout << file.string() << ": entry 1 is not the journal's opening entry\n";
        return 1;
    }
    for (std::size_t i = 0; i < read.entries.size(); ++i) {
        // Numbers run from 1 without gaps, so index 2 must hold entry 3. A missing number is an
        // empty optional, which equals no value and so fails here too.
        if (read.entries[i].number(jr::field::NUMBER) != static_cast<int64_t>(i + 1)) {
            std::cout << file.string() << ": entry " << i + 1 << " is numbered \""
                      << read.entries[i].text(jr::field::NUMBER) << "\"\n";
            return 1;
        }
    }
    // The journal lives in journal/ of its data directory.
    const fs::path dir = fs::absolute(file).parent_path().parent_path();
    // For /srv/data/journal/x the directory is /srv/data. The path is made absolute first because
    // a bare file name has no parent to climb to. Unlike the checks above, this one prints each
    // mismatch before it fails.
    const std::vector<std::string> problems = jr::digest_mismatches(read.entries.front(), dir);
    for (const std::string& problem : problems) std::cout << file.string() << ": entry 1: " << problem << "\n";
    if (!problems.empty()) return 1;
    // Whether the auction ended only changes the wording; an unfinished journal passes as well.
    std::cout << file.string() << ": " << read.entries.size() << " entries, every checksum right, the digests match "
              << dir.string() << (jr::at_rest(read.entries) ? "; its auction ended\n" : "; its auction goes on\n");
    return 0;
}

}  // namespace

// main() has dropped the program name, so argv[0] is "journal", argv[1] the action and argv[2] the
// file.
int run_journal(int argc, char** argv) {
    const std::string_view what_to_do = argc > 1 ? argv[1] : "";
    if (argc == 3 && what_to_do == "verify") return verify(argv[2]);
    // --json counts only after the file: "show --json FILE" gets the usage text. Past this test,
    // four arguments can only mean that --json was given.
    if ((argc == 3 || (argc == 4 && std::string_view(argv[3]) == "--json")) && what_to_do == "show")
        return show(argv[2], argc == 4);
    std::cerr << USAGE;
    return 2;
}

}  // namespace wg::app
