// `wgserver --help` and `wgserver --version`.
#pragma once

namespace wg::app {

// Every option of every mode, one line each with its default.
const char* help_text();
// "wgserver VERSION".
const char* version_text();

}  // namespace wg::app
