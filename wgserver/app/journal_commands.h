// `wgserver journal show FILE [--json]`, `wgserver journal verify FILE` and `wgserver replay`.
#pragma once

#include <filesystem>

namespace wg::app {

int run_journal(int argc, char** argv);
// `wgserver replay FILE --dir DIR` (replay_command.cpp): 0 when every call
// sent what the journal says, 1 at the first difference (printed), 2 for
// bad arguments or a journal that cannot be read.
int run_replay(int argc, char** argv, const std::filesystem::path& default_module);

}  // namespace wg::app
