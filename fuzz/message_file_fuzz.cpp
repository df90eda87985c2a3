// libFuzzer target: the message file reader and the safe formatter on any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wgserver/text/message_file.h"
#include "wgserver/text/safe_format.h"

namespace {

// A few argument lists of the shapes the auction module passes.
const HostArg text_arg = {HostArgKind::Text, 0, "a lamp"};
const HostArg int_arg = {HostArgKind::Integer, -32768, ""};
const HostArg char_arg = {HostArgKind::Character, 255, ""};

const HostArg none[1] = {};
const HostArg one_text[] = {text_arg};
const HostArg one_int[] = {int_arg};
const HostArg one_char[] = {char_arg};
const HostArg text_int[] = {text_arg, int_arg};
const HostArg call[] = {text_arg, int_arg, text_arg, int_arg};
const HostArg award[] = {int_arg, text_arg, int_arg, text_arg};

struct ArgList {
    const HostArg* args;
    std::size_t count;
};
const ArgList lists[] = {
    {none, 0}, {one_text, 1}, {one_int, 1}, {one_char, 1}, {text_int, 2}, {call, 4}, {award, 4},
};

void check_format(std::string_view format) {
    for (const ArgList& list : lists) {
        std::span<const HostArg> args(list.args, list.count);
        HostArgKind kinds[4];
        for (std::size_t i = 0; i < list.count; ++i) kinds[i] = list.args[i].kind;
        bool match = wg::conversions_match(format, args);
        if (match != wg::conversions_match_kinds(format, std::span<const HostArgKind>(kinds, list.count)))
            __builtin_trap();
        std::string out;
        if (wg::safe_format(format, args, out) != match) __builtin_trap();
        // Output is bounded: literal text plus at most 4096 (or the text) per conversion.
        if (out.size() > format.size() * (4096 + 8) + 64) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view content(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto file = wg::MessageFile::parse(content, "fuzz.MCV", error);
    if (!file) {
        if (error.rfind("fuzz.MCV:", 0) != 0 || error.find('\n') != std::string::npos) __builtin_trap();
        // The raw bytes as a format, too: the formatter must take anything.
        check_format(content.substr(0, 512));
        return 0;
    }
    for (const auto& [number, entry] : file->entries()) {
        if (number < 1 || number > 32767 || entry.number != number) __builtin_trap();
        if (entry.kind == wg::MessageEntry::Kind::Text) check_format(entry.text);
    }
    return 0;
}
