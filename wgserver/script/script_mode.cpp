// Script mode as a whole: the working directory (given, or a temporary copy
// of the default configuration removed at exit) and the script run in it.
#include "wgserver/script/script_mode.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "wgserver/script/script_runner.h"

namespace wg {

namespace {

// Gives nullopt only when the file cannot be opened; an empty file gives an empty vector. Only the
// LF is stripped, so a CR before it stays on the line, and a last line without LF still counts.
std::optional<std::vector<std::string>> read_lines(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// A new folder under the system's temporary folder, holding a copy of `data`.
std::optional<std::filesystem::path> make_work_copy(const std::filesystem::path& data, std::string& error) {
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string,
    // and only after the call does it hold the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "wgserver-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        error = "cannot make a temporary folder: " + std::string(std::strerror(errno));
        return std::nullopt;
    }
    const std::filesystem::path dir = pattern;
    std::error_code ec;
    std::filesystem::copy(data, dir, std::filesystem::copy_options::recursive, ec);
    if (ec) {
        // The message is built before remove_all, which reuses `ec` and would overwrite the reason
        // the copy failed.
        error = "cannot copy the default configuration " + data.string() + ": " + ec.message();
        std::filesystem::remove_all(dir, ec);
        return std::nullopt;
    }
    return dir;
}

}  // namespace

int run_script_mode(const ScriptOptions& options) {
    const std::string script_name = options.script.string();
    std::optional<std::vector<std::string>> lines = read_lines(options.script);
    if (!lines) {
        std::cerr << "wgserver: cannot read the script " << script_name << ": " << std::strerror(errno) << '\n';
        return 2;
    }
    // Paths given relative to where wgserver was started, before the change of folder.
    std::error_code ec;
    // A relative module path would resolve against the new working directory once current_path has
    // changed it. For the same reason the script is read and `data_dir` copied before that change.
    const std::filesystem::path module = std::filesystem::absolute(options.module, ec);

    std::filesystem::path dir;
    std::optional<std::filesystem::path> temporary;
    if (options.dir) {
        dir = *options.dir;
        if (!std::filesystem::is_directory(dir, ec)) {
            std::cerr << "wgserver: --dir " << dir.string() << " is not an existing folder\n";
            return 2;
        }
    } else {
        std::string error;
        temporary = make_work_copy(options.data_dir, error);
        if (!temporary) {
            std::cerr << "wgserver: " << error << '\n';
            return 2;
        }
        dir = *temporary;
    }
    // Holds its own copy of the path, so the runner can keep the function independently of this
    // frame's variables. With --dir `temporary` is empty and nothing is removed, so the user's
    // folder stays.
    const auto cleanup = [temporary] {
        if (temporary) {
            std::error_code ignored;
            std::filesystem::remove_all(*temporary, ignored);
        }
    };
    std::filesystem::current_path(dir, ec);
    if (ec) {
        std::cerr << "wgserver: cannot work in " << dir.string() << ": " << ec.message() << '\n';
        cleanup();
        return 2;
    }

    ScriptRunner runner(script_name, std::move(*lines), module, options.seed);
    // An exit made by the host itself never returns to the cleanup() call below, so the runner
    // gets the same function. Both settings must be in place before run(), because the script's
    // `start` hands them to the host.
    runner.set_exit_cleanup(cleanup);
    runner.set_module_options(options.module_options);
    const int status = runner.run();
    std::fflush(stdout);
    cleanup();
    return status;
}

}  // namespace wg
