// wgserver: the host. Chooses the mode from the command line.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "wgserver/script/script_main.h"

namespace {

constexpr const char* USAGE =
    "usage: wgserver --script FILE [--dir DIR] [--seed N] [--module PATH] [--data DIR]\n";

// The build puts wgserver in bin/ and the module in lib/ beside it.
std::filesystem::path default_module_path() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "libgavry.so";
    return exe.parent_path().parent_path() / "lib" / "libgavry.so";
}

}  // namespace

int main(int argc, char** argv) {
    if (wg::wants_script_mode(argc, argv)) {
        return wg::script_main(argc, argv, {default_module_path(), GAVELRY_SOURCE_DIR "/data"});
    }
    std::fputs(USAGE, stderr);
    return 2;
}
