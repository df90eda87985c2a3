// wgserver: the host. Chooses the mode from the command line.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "wgserver/app/gavelry_module.h"
#include "wgserver/script/script_main.h"
#ifdef WGSERVER_LIVE
#include "wgserver/app/data_commands.h"
#include "wgserver/app/help_text.h"
#include "wgserver/app/journal_commands.h"
#include "wgserver/app/run_live.h"
#include "wgserver/app/run_user.h"
#endif

namespace {

// The build puts wgserver in bin/ and the module in lib/ beside it.
std::filesystem::path default_module_path() {
    std::error_code ec;
    // The error_code form doesn't throw, so a system where the link can't be read reaches the
    // fallback below.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without the program's own path only the library's bare name is left.
    if (ec) return wg::app::MODULE_LIBRARY;
    // The first parent_path() drops the file name and the second drops bin: /opt/w/bin/wgserver
    // leads to /opt/w/lib.
    return exe.parent_path().parent_path() / "lib" / wg::app::MODULE_LIBRARY;
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before the subcommands, and in either build, so script mode wins when both could
    // match.
    if (wg::wants_script_mode(argc, argv)) {
        return wg::script_main(argc, argv,
                               {default_module_path(), GAVELRY_SOURCE_DIR "/data", wg::app::absentee_option(false),
                                wg::app::absentee_option(true)});
    }
#ifdef WGSERVER_LIVE
    // Each subcommand gets the arguments shifted by one, with its own name as argv[0].
    if (argc > 1 && std::string_view(argv[1]) == "check") return wg::app::run_check(argc - 1, argv + 1);
    if (argc > 1 && std::string_view(argv[1]) == "sales") return wg::app::run_sales(argc - 1, argv + 1);
    if (argc > 1 && std::string_view(argv[1]) == "journal") return wg::app::run_journal(argc - 1, argv + 1);
    if (argc > 1 && std::string_view(argv[1]) == "replay")
        return wg::app::run_replay(argc - 1, argv + 1, default_module_path());
    if (argc > 1 && std::string_view(argv[1]) == "user") {
        return wg::app::run_user(argc - 1, argv + 1, GAVELRY_SOURCE_DIR "/data");
    }
    // Only the first argument is looked at here; a --help further along goes to run_live() with
    // the rest.
    if (argc > 1 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(wg::app::help_text(), stdout);
        return 0;
    }
    if (argc > 1 && std::string_view(argv[1]) == "--version") {
        std::fputs(wg::app::version_text(), stdout);
        return 0;
    }
    // Anything not matched above is live mode. No arguments at all give an empty list, not an
    // error.
    return wg::app::run_live(std::vector<std::string>(argv + 1, argv + argc), default_module_path(),
                             GAVELRY_SOURCE_DIR "/data");
#else
    // A build without WGSERVER_LIVE knows script mode only.
    std::fputs("usage: wgserver --script FILE [--dir DIR] [--seed N] [--module PATH] [--data DIR]\n", stderr);
    return 2;
#endif
}
