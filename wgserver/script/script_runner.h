// Script mode: runs the host on a virtual clock from a script and prints the
// transcript of what happens.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wgserver/host/host_core.h"
#include "wgserver/script/transcript.h"
#include "wgserver/script/virtual_clock.h"

namespace wg {

class ScriptRunner {
public:
    // `script_name` names the script in error messages; `lines` are its lines
    // without their LF. Files are written and read in the working directory.
    ScriptRunner(std::string script_name, std::vector<std::string> lines, std::filesystem::path module_path,
                 unsigned seed);
    ~ScriptRunner();

    // Runs after every exit the host itself makes (configuration error, fatal).
    void set_exit_cleanup(std::function<void()> cleanup) { exit_cleanup_ = std::move(cleanup); }
    // Options the command line gives the module (before `start`).
    void set_module_options(std::vector<GivenOption> given) { config_.given_options = std::move(given); }

    // Runs the script to its end or to `stop`: 0; a script error is reported
    // on standard error as "SCRIPT:LINE: what": 2. The host exits by itself
    // for configuration errors (2) and host_fatal (3).
    int run();

private:
    struct Error {
        std::string what;
    };

    struct Line;

    // Runs line `index` through the table of commands; returns false when the
    // script ends there (`stop`).
    bool execute(std::size_t& index);
    // One routine a command, named for it; false ends the script.
    bool file_command(Line& line);
    bool remove_command(Line& line);
    bool show_command(Line& line);
    bool channels_command(Line& line);
    bool apps_command(Line& line);
    bool chatname_command(Line& line);
    bool clientprefix_command(Line& line);
    bool start_command(Line& line);
    bool logon_command(Line& line);
    bool place_command(Line& line);
    bool type_command(Line& line);
    bool talk_command(Line& line);
    bool client_command(Line& line);
    bool wait_command(Line& line);
    bool pending_command(Line& line);
    bool logoff_command(Line& line);
    bool stop_command(Line& line);
    void before_start(const Line& line) const;
    void after_start(const Line& line) const;
    void write_file(std::size_t& index, std::string_view arguments);

    Host& host();
    int16_t channel(std::string_view word, bool with_session);
    void advance_to(int64_t second);

    std::string script_name_;
    std::vector<std::string> lines_;
    std::filesystem::path module_path_;
    unsigned seed_;
    std::function<void()> exit_cleanup_;

    HostConfig config_;
    VirtualClock clock_;
    Transcript transcript_;
    std::unique_ptr<Host> host_;
};

}  // namespace wg
