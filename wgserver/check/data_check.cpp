// `wgserver check`: the data directory loaded as the live server would load
// it, without serving anyone; every problem named by file and line.
#include "wgserver/check/data_check.h"

#include <sys/stat.h>

#include <fstream>
#include <ostream>
#include <sstream>

#include "gavry/shell/options.h"
#include "wgserver/accounts/accounts.h"
#include "wgserver/check/item_file_check.h"
#include "wgserver/check/lot_picture_check.h"
#include "wgserver/check/module_messages.h"
#include "wgserver/check/module_options.h"
#include "wgserver/check/sales_log_reader.h"
#include "wgserver/check/sold_lots.h"
#include "wgserver/text/mdf.h"
#include "wgserver/text/message_file.h"

namespace wg {

namespace fs = std::filesystem;

namespace {

constexpr const char* MESSAGE_FILE = MESSAGE_FILE_NAME;
constexpr const char* MODULE_MDF = "gavry.MDF";
// The teleconference's description files the module tries, in its order.
constexpr const char* CHAT_MDFS[] = {"GALETL.MDF", "GALTLC.MDF", "CGALETL.MDF", "GALTELE.MDF"};
// Compared exactly, case included, with the name read from the description file that is found.
constexpr const char* TELECONFERENCE_NAME = "Teleconference";
constexpr const char* USER_FILE = "users.txt";

// Gives nothing only when the file cannot be opened. An empty file comes back as an empty string,
// so the caller hands it to the parser instead of reporting that it cannot be opened.
std::optional<std::string> read_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "DIR/FILE: " errors of the readers shown with the file's own name.
std::string relative_error(std::string error, const fs::path& dir) {
    // Joining an empty name leaves a separator at the end, so the prefix for `data` is `data/`,
    // and `data/users.txt:3: ...` becomes `users.txt:3: ...`. An error that does not start with
    // the prefix is returned unchanged.
    const std::string prefix = (dir / "").string();
    if (error.rfind(prefix, 0) == 0) error.erase(0, prefix.size());
    return error;
}

}  // namespace

// Each section adds to shared lists and goes on after a fault, so one run names the faults of all
// the files. Nothing but a missing directory is printed before the last section is done. The lots
// sold are looked at only after a check without problems, and a failed rewrite of the catalogue
// also returns 1.
int check_data_directory(const fs::path& dir, const CheckRequest& request, std::ostream& out) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        out << dir.string() << ": no such directory\n";
        return 2;
    }
    // The list a line goes into decides its effect: one entry in `problems` makes the status 1 and
    // keeps the summary from being printed, while `warnings` are printed in either case and leave
    // the status alone.
    std::vector<std::string> problems, summary, warnings;

    // The message file and the module's options in it.
    ModuleOptionValues values;  // the file names stay empty when their options are at fault
    if (std::optional<std::string> content = read_whole(dir / MESSAGE_FILE)) {
        std::string error;
        if (std::optional<MessageFile> file = MessageFile::parse(*content, MESSAGE_FILE, error)) {
            const std::size_t before = problems.size();
            // The one place `values` is filled. When the message file cannot be opened or parsed
            // it keeps its defaults, and the sections below that need a file name from it are
            // skipped.
            values = check_module_options(*file, problems);
            check_module_messages(*file, problems);
            if (problems.size() == before)
                summary.push_back(std::string(MESSAGE_FILE) + ": " +
                                  plural(file->entries().size(), "entry", "entries") +
                                  ", the auction's options in bounds and its messages fit their arguments");
        } else {
            problems.push_back(error);
        }
    } else {
        problems.push_back(std::string(MESSAGE_FILE) + ": cannot open (the server stops without it)");
    }

    // Both description files.
    {
        std::string error;
        if (std::optional<std::string> name = read_mdf_module_name(dir / MODULE_MDF, error))
            summary.push_back(std::string(MODULE_MDF) + ": module name \"" + *name + "\"");
        else
            problems.push_back(relative_error(error, dir));
    }
    {
        const char* found = nullptr;
        // The first name that exists settles it, even if that file then turns out bad: with both
        // GALETL.MDF and GALTELE.MDF there, only GALETL.MDF is read and judged. The order of
        // CHAT_MDFS therefore matters.
        for (const char* name : CHAT_MDFS)
            if (fs::exists(dir / name, ec)) {
                found = name;
                break;
            }
        if (!found) {
            // With none of the four there, the last one tried stands for them all in the message.
            problems.push_back(std::string(CHAT_MDFS[3]) + ": cannot open (the auction stops the server without it)");
        } else {
            std::string error;
            std::optional<std::string> name = read_mdf_module_name(dir / found, error);
            if (!name)
                problems.push_back(relative_error(error, dir));
            else if (*name != TELECONFERENCE_NAME)
                problems.push_back(std::string(found) + ": module name \"" + *name +
                                   "\" is not the teleconference's, \"" + TELECONFERENCE_NAME +
                                   "\": the auction would not find its room");
            else
                summary.push_back(std::string(found) + ": module name \"" + *name + "\"");
        }
    }

    // The catalogue, with the module's own rules.
    ItemFileCheck catalogue;
    // Without a name, `dir / ""` would be the directory itself, so an unset option must not get as
    // far as the check.
    if (!values.item_file.empty()) {
        catalogue = check_item_file(dir / values.item_file, values.item_file);
        for (const std::string& p : catalogue.problems) problems.push_back(p);
        for (const std::string& w : catalogue.warnings) warnings.push_back(w);
        // Asked before the problems are: a missing file has an empty problem list too, and would
        // otherwise be summed up as a catalogue of 0 items.
        if (catalogue.missing)
            summary.push_back(values.item_file + ": missing; the catalogue is empty");
        else if (catalogue.problems.empty())
            summary.push_back(values.item_file + ": " + plural(catalogue.items.size(), "item", "items"));
    }

    // The users file: read only (a missing one is made at the server's start).
    if (fs::exists(dir / USER_FILE, ec)) {
        std::string error;
        if (std::optional<AccountStore> accounts = AccountStore::open(dir / USER_FILE, error)) {
            std::size_t operators = 0;
            const std::vector<Account> all = accounts->all();
            for (const Account& a : all) operators += a.is_operator() ? 1 : 0;
            // Such an id cannot log on, and must be renamed: a problem, not a note.
            for (const std::string& line : accounts->ids_to_rename()) problems.push_back(relative_error(line, dir));
            summary.push_back(std::string(USER_FILE) + ": " + plural(all.size(), "account", "accounts") + ", " +
                              plural(operators, "operator", "operators"));
        } else {
            problems.push_back(relative_error(error, dir));
        }
    } else {
        summary.push_back(std::string(USER_FILE) + ": missing; the server makes it, with a first operator");
    }

    // The sales log, and the lots it shows sold since the catalogue changed.
    SalesLog log;
    // When sales are not logged, or the log has no name, `log` stays empty and the summary has no
    // line for it.
    if (values.log_sale && !values.log_file.empty()) {
        log = read_sales_log(dir / values.log_file, values.log_file);
        // A bad line in the sales log becomes a warning, so it does not change the exit status or
        // stop a later --prune-sold.
        for (const std::string& p : log.problems) warnings.push_back(p);
        summary.push_back(values.log_file + ": " +
                          (log.missing ? std::string("no sales yet") : plural(log.sales.size(), "sale", "sales")));
    }

    // The lots' pictures for the web page.
    check_lot_pictures(dir, summary, warnings);

    for (const std::string& w : warnings) out << "warning: " << w << "\n";
    if (!problems.empty()) {
        for (const std::string& p : problems) out << p << "\n";
        out << plural(problems.size(), "problem", "problems") << " found.\n";
        return 1;
    }
    for (const std::string& s : summary) out << s << "\n";

    // Reached only with no problems found, so the catalogue is never rewritten while one of its
    // lines is refused. Either flag is enough to go on.
    if (!request.list_sold && !request.prune_sold) return 0;
    if (!values.log_sale) {
        out << "Sales are not logged (LOGSALE is no): nothing to compare.\n";
        return 0;
    }
    struct stat st {};
    std::vector<SoldLot> sold;
    // A missing catalogue, or one that stat fails on, leaves `sold` empty and ends in the "No lot"
    // answer below with status 0. The file's modification time is what "since it last changed" is
    // measured from.
    if (!catalogue.missing && ::stat((dir / values.item_file).c_str(), &st) == 0)
        sold = sold_since_change(catalogue, log, st.st_mtime);
    if (sold.empty()) {
        out << "No lot of " << values.item_file << " was sold since it last changed.\n";
        return 0;
    }
    out << plural(sold.size(), "lot", "lots") << " of " << values.item_file
        << " sold since it last changed (a restart offers them again):\n";
    for (const SoldLot& lot : sold)
        out << "  " << values.item_file << ":" << lot.item.line << ": lot " << lot.item.number << " \""
            << lot.item.description << "\" sold to " << lot.sale.buyer << " for $" << lot.sale.price << " on "
            << lot.sale.date << " " << lot.sale.time << " (" << values.log_file << ":" << lot.sale.line << ")\n";
    // The list above is printed for --prune-sold too, so the operator sees which lots go before
    // the file is written. With --sold alone the run ends here and the catalogue is left as it
    // was.
    if (!request.prune_sold) {
        out << "`wgserver check --prune-sold` writes the catalogue without them.\n";
        return 0;
    }
    std::string error;
    // Works from the `catalogue` read earlier in this run, not from a new check of the file. The
    // path returned is that of the old file's copy, named to the operator below; nothing returned
    // means `error` says why, and the status is 1.
    std::optional<fs::path> backup = prune_sold(dir / values.item_file, catalogue, sold, error);
    if (!backup) {
        out << error << "\n";
        return 1;
    }
    out << values.item_file << " written without them; the old file is " << backup->filename().string()
        << ". AUCTION RELOAD (or a restart) takes the new one.\n";
    return 0;
}

}  // namespace wg
