// Fuzzes the terminal filter: whatever goes in, what comes out is valid
// UTF-8 without controls but CR and LF, without C1 code points, and is left
// as it is by a second pass.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wgserver/text/terminal_safe.h"
#include "wgserver/text/utf8_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::string out = wg::terminal_safe(in);
    if (!wg::is_valid_utf8(out)) std::abort();
    for (std::size_t i = 0; i < out.size();) {
        long n = wg::utf8_sequence_at(out, i);
        if (n <= 0) std::abort();
        char32_t c = wg::utf8_code_point(out, i, n);
        if ((c < 0x20 && c != '\r' && c != '\n') || (c >= 0x7F && c <= 0x9F)) std::abort();
        i += static_cast<std::size_t>(n);
    }
    if (wg::terminal_safe(out) != out) std::abort();
    return 0;
}
