// The auction's messages in its message file, checked as the host formats
// them: each one there, with conversions that fit the arguments it is given.
#pragma once

#include <string>
#include <vector>

#include "wgserver/text/message_file.h"

namespace wg {

// Adds "FILE:LINE: what" (or "FILE: what" for a missing message) to `problems`
// for each message that would show a "[message N: ...]" marker instead of its text.
void check_module_messages(const MessageFile& file, std::vector<std::string>& problems);

}  // namespace wg
