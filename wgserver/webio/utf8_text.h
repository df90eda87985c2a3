// UTF-8 repair lives in the text layer, where the terminal filter uses it
// too; the page's code keeps reaching it by this name.
#pragma once

#include "wgserver/text/utf8_text.h"

namespace wg::web {

using wg::is_valid_utf8;
using wg::sanitize_utf8;

}  // namespace wg::web
