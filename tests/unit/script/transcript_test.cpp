// Transcript fields: the escaping of every byte that is not printable ASCII.
#include "wgserver/script/transcript.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace wg {
namespace {

TEST(EscapeField, Table) {
    const std::pair<std::string, std::string> rows[] = {
        {"", ""},
        {"plain text ~!", "plain text ~!"},
        {"a\rb\nc\td", "a\\rb\\nc\\td"},
        {"back\\slash", "back\\\\slash"},
        {std::string("\0\x01\x1f", 3), "\\x00\\x01\\x1F"},
        {"\x7f\x80\xff", "\\x7F\\x80\\xFF"},
        {"caf\xc3\xa9", "caf\\xC3\\xA9"},
    };
    for (const auto& [raw, escaped] : rows) EXPECT_EQ(escape_field(raw), escaped) << escaped;
}

}  // namespace
}  // namespace wg
