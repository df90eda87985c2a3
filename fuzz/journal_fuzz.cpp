// The journal reader on any bytes: it never reads past them, gives whole
// entries only, and every entry it gives writes back to the same frame.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "wgserver/journal/journal_file.h"
#include "wgserver/journal/outputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const wg::journal::JournalRead read = wg::journal::parse_journal(bytes);
    if (read.whole_size > size || read.entries.size() != read.offsets.size()) std::abort();
    if (!read.error.empty() && read.bad_entry != read.entries.size() + 1 && read.bad_entry != 0) std::abort();
    for (std::size_t i = 0; i < read.entries.size(); ++i) {
        const std::string again = wg::journal::frame(read.entries[i]);
        if (bytes.substr(read.offsets[i], again.size()) != again) std::abort();
        // An entry's outputs, when it has any, decode or are refused; never more.
        if (const std::string* outputs = read.entries[i].find("o")) {
            if (auto decoded = wg::journal::decode_outputs(*outputs))
                if (wg::journal::encode_outputs(*decoded).size() > outputs->size()) std::abort();
        }
    }
    return 0;
}
