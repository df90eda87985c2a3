// The operator's commands on a data directory: `wgserver check` and `wgserver sales`.
#include "wgserver/app/data_commands.h"

#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "wgserver/app/state_dir.h"
#include "wgserver/check/data_check.h"
#include "wgserver/check/sales_report.h"
#include "wgserver/check/sold_lots.h"

namespace wg::app {

namespace fs = std::filesystem;

namespace {

// Both commands run the same way: a loop reads the arguments, existing_directory settles which
// directory to use, and the work goes to the checker or the sales report. Results go to standard
// output, complaints to standard error. A bad argument or an unusable directory returns 2 before
// any data file is read.
constexpr const char* CHECK_USAGE = "usage: wgserver check [--dir DIR] [--sold | --prune-sold]\n";
constexpr const char* SALES_USAGE = "usage: wgserver sales [--dir DIR] [--csv]\n";

// --dir DIR as given, else the state directory; neither is made here.
std::optional<fs::path> existing_directory(const std::string& given, std::string& error) {
    // An empty string means --dir was not given. Only then can the optional be empty, and the
    // error text is then default_state_dir's own.
    std::optional<fs::path> dir = given.empty() ? default_state_dir(error) : std::optional<fs::path>(given);
    if (!dir) return std::nullopt;
    std::error_code ec;
    // The error_code overload returns false instead of throwing, so a path that cannot be examined
    // is reported like a missing one.
    if (!fs::is_directory(*dir, ec)) {
        error =
            dir->string() + ": no such directory" + (given.empty() ? " (the server makes it at its first start)" : "");
        return std::nullopt;
    }
    return dir;
}

}  // namespace

int run_check(int argc, char** argv) {
    std::string given;
    CheckRequest request;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A --dir with no value or an empty one falls through to the unknown-argument branch.
        // Accepted, `--dir ""` would leave given empty and quietly select the state directory.
        if (arg == "--dir" && i + 1 < argc && argv[i + 1][0] != '\0') {
            given = argv[++i];
        } else if (arg == "--sold") {
            request.list_sold = true;
        } else if (arg == "--prune-sold") {
            request.prune_sold = true;
        } else if (arg == "--help" || arg == "-h") {
            // Arguments are handled in order: `--help --bogus` returns 0, `--bogus --help` returns
            // 2.
            std::cout << CHECK_USAGE;
            return 0;
        } else {
            std::cerr << "wgserver check: unknown argument '" << arg << "'\n" << CHECK_USAGE;
            return 2;
        }
    }
    std::string error;
    std::optional<fs::path> dir = existing_directory(given, error);
    if (!dir) {
        std::cerr << "wgserver check: " << error << "\n";
        return 2;
    }
    return check_data_directory(*dir, request, std::cout);
}

int run_sales(int argc, char** argv) {
    std::string given;
    bool csv = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--dir" && i + 1 < argc && argv[i + 1][0] != '\0') {
            // The increment consumes the value so the loop does not read it as an option; a
            // repeated --dir overrides the earlier one.
            given = argv[++i];
        } else if (arg == "--csv") {
            csv = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << SALES_USAGE;
            return 0;
        } else {
            std::cerr << "wgserver sales: unknown argument '" << arg << "'\n" << SALES_USAGE;
            return 2;
        }
    }
    std::string error;
    std::optional<fs::path> dir = existing_directory(given, error);
    if (!dir) {
        std::cerr << "wgserver sales: " << error << "\n";
        return 2;
    }
    std::optional<ModuleFiles> files = module_files(*dir);
    if (!files) {
        std::cerr << "wgserver sales: the message file in " << dir->string()
                  << " cannot be read; `wgserver check` says why\n";
        return 2;
    }
    // Distinct from the failure above: the message file was read but names no log, hence 1 rather
    // than 2.
    if (files->log_file.empty()) {
        std::cerr << "wgserver sales: sales are not logged (LOGSALE is no)\n";
        return 1;
    }
    SalesLog log = read_sales_log(*dir / files->log_file, files->log_file);
    // Problems in the log do not stop the report or change the result, and on standard error they
    // stay out of redirected CSV.
    for (const std::string& problem : log.problems) std::cerr << "warning: " << problem << "\n";
    if (csv)
        write_sales_csv(log, std::cout);
    else
        write_sales_table(log, std::cout);
    // Stream errors persist, so one check here covers every earlier write.
    return std::cout.good() ? 0 : 1;
}

}  // namespace wg::app
