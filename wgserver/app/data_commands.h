// The operator's commands on a data directory: `wgserver check` and `wgserver sales`.
#pragma once

namespace wg::app {

// argv[0] is the command word ("check" or "sales"); the rest its arguments.
int run_check(int argc, char** argv);
int run_sales(int argc, char** argv);

}  // namespace wg::app
