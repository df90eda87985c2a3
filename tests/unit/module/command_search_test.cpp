// The command table search: any beginning of three or more letters, any case.
#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <set>
#include <string>

#include "gavry/chat/parser.h"

namespace {

// Passes the table's full length, narrowed to the int16_t used for the count. The result is
// compared by address, so a test can tell which entry matched.
const CommandEntry* search(const std::string& word) {
    return find_command(word.c_str(), COMMAND_TABLE, static_cast<int16_t>(std::size(COMMAND_TABLE)));
}

std::string upper(std::string text) {
    // std::toupper is undefined for negative values other than EOF, hence the step through
    // unsigned char.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(FindCommand, EveryBeginningOfEveryCommandWord) {
    for (const CommandEntry& entry : COMMAND_TABLE) {
        const std::string name = entry.name;
        for (std::size_t length = 1; length <= name.size(); ++length) {
            const std::string beginning = name.substr(0, length);
            SCOPED_TRACE(beginning);
            // One or two letters must find nothing. From three on, the entry itself is expected,
            // so two commands sharing their first three letters would fail here.
            const CommandEntry* expected = length >= 3 ? &entry : nullptr;
            EXPECT_EQ(search(beginning), expected);
            EXPECT_EQ(search(upper(beginning)), expected);
        }
    }
}

TEST(FindCommand, OtherWordsMatchNothing) {
    // A word running past a command is no beginning of it: "paused" must not find "pause".
    for (const char* word : {"", "bidx", "currents", "debugger", "items2", "abc", "zzz", "cus", "bic", "ite m", "b",
                             "?", "help", "AUCTION", "dEbUgX", "re", "maxi", "paused", "withdrawn"}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(search(word), nullptr);
    }
}

TEST(FindCommand, TableIsSortedAndTheDeskIsForOperators) {
    // Strictly less, so a repeated name fails too. The std::string makes this compare text, not
    // pointers.
    for (std::size_t i = 1; i < std::size(COMMAND_TABLE); ++i)
        EXPECT_LT(std::string(COMMAND_TABLE[i - 1].name), COMMAND_TABLE[i].name);
    const std::set<std::string> operators = {"debug", "next", "pause", "resume", "retract", "withdraw"};
    for (const CommandEntry& entry : COMMAND_TABLE) {
        // Checked both ways: an operator command left open fails, and so does an open one marked
        // operator_only.
        EXPECT_EQ(entry.operator_only != 0, operators.contains(entry.name)) << entry.name;
    }
}

}  // namespace
