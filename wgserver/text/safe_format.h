// printf-style formatting that checks every conversion against typed arguments.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "gavry/host/host.h"

namespace wg {

// Allowed: %d and %i for an Integer or a Character, %c for a Character, %s for
// a Text, and %%; with flags "-+ #0", a decimal width and precision. `*`
// widths, %n and every other conversion are refused. True when the format's
// conversions match `args` in type and count exactly.
bool conversions_match(std::string_view format, std::span<const HostArg> args);

// Same check against kinds alone (for checking message files without values).
bool conversions_match_kinds(std::string_view format, std::span<const HostArgKind> kinds);

// Appends the formatted text to `out`. Returns false, appending nothing, when
// the conversions do not match. Widths and precisions are capped (at 4096) so
// that no text can ask for unbounded output. For %s and %c they count columns
// of UTF-8 text (text_width.h); for ASCII that is bytes, as in printf.
bool safe_format(std::string_view format, std::span<const HostArg> args, std::string& out);

}  // namespace wg
