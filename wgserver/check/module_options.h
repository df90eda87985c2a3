// The options the auction module reads from its message file at start-up,
// checked as the host will serve them: present, of their kind, in bounds.
#pragma once

#include <string>
#include <vector>

#include "wgserver/text/message_file.h"

namespace wg {

struct ModuleOptionValues {
    bool log_sale = false;
    std::string log_file;  // when log_sale
    std::string item_file;
};

// Adds "FILE:LINE: what" (or "FILE: what" for a missing option) to `problems`
// for each option the module would stop on; gives the file names it reads.
ModuleOptionValues check_module_options(const MessageFile& file, std::vector<std::string>& problems);

}  // namespace wg
