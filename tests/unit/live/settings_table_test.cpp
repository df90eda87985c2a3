// The live server's options: one table, and the README's list, the usage and --help agree with it.
#include "wgserver/live/settings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace {

// The options of the live server's settings table in the README, each with
// the word for its value ("" for a switch): the rows of the first table after
// "### Settings" under "## The live server".
std::map<std::string, std::string> readme_options() {
    std::ifstream in(std::string(GAVELRY_SOURCE_DIR) + "/README.md");
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const std::size_t section = all.find("\n## The live server");
    // Searching from the section's start passes over a "### Settings" heading that stands earlier
    // in the README.
    const std::size_t table = all.find("\n### Settings", section);
    // The search for the blank line begins at the table's first row, so the one between heading
    // and table does not end it early.
    const std::size_t end = all.find("\n\n", all.find("\n|", table) + 1);
    std::map<std::string, std::string> found;
    std::istringstream rows(all.substr(table, end - table));
    // Group 1 is the option, group 2 its word in capitals; a switch leaves group 2 unmatched,
    // which is stored as "".
    const std::regex option("`(--[a-z-]+)(?: ([A-Z]+))?`");
    for (std::string row; std::getline(rows, row);) {
        if (row.rfind("| `--", 0) != 0) continue;
        // Takes the first cell alone, so options mentioned in a description do not count: in "|
        // `--a X` | text |" the second bar is at 10, and 9 characters from 1 give " `--a X` ".
        const std::string first = row.substr(1, row.find('|', 1) - 1);
        for (std::sregex_iterator it(first.begin(), first.end(), option), stop; it != stop; ++it)
            found[(*it)[1]] = (*it)[2];
    }
    return found;
}

// Compares in both directions: each option found is struck from the README's map, so what is left
// at the end is documented but unknown to the server.
TEST(LiveOptions, TheTableTheReadmeAndHelpAgree) {
    std::map<std::string, std::string> readme = readme_options();
    // Stops here when the table was not read, rather than reporting every option as missing.
    ASSERT_GT(readme.size(), 10u) << "the README's table was not found";
    const std::string usage = wg::live::live_usage();
    for (const wg::live::LiveOption& option : wg::live::live_options()) {
        SCOPED_TRACE(option.name);
        auto it = readme.find(option.name);
        if (it == readme.end()) {
            ADD_FAILURE() << "missing from the README's settings table";
            continue;
        }
        EXPECT_EQ(it->second, option.value) << "the README names its value otherwise";
        readme.erase(it);
        EXPECT_NE(usage.find(option.name), std::string::npos) << "the usage lacks it";
    }
    // These rows were matched by no option in the loop above.
    for (const auto& [name, value] : readme) ADD_FAILURE() << name << " is in the README but no option";
    // --help takes its lines from the table: each fits 79 columns.
    std::istringstream help(wg::live::live_options_help());
    for (std::string line; std::getline(help, line);) EXPECT_LE(line.size(), 79u) << line;
}

// Each option is passed alone: a switch must parse like that, any other must fail for want of its
// value.
TEST(LiveOptions, EachValueIsCheckedWithAnErrorNamingTheOption) {
    for (const wg::live::LiveOption& option : wg::live::live_options()) {
        SCOPED_TRACE(option.name);
        std::string error;
        if (!*option.value) {
            EXPECT_TRUE(wg::live::parse_live_settings({option.name}, error)) << error;
            continue;
        }
        EXPECT_FALSE(wg::live::parse_live_settings({option.name}, error));
        // rfind from position 0 tests for a beginning: the message must open with the option's
        // name and a colon.
        EXPECT_EQ(error.rfind(std::string(option.name) + ": ", 0), 0u) << error;
    }
}

TEST(LiveOptions, TheRedisOptionsInAnyOrder) {
    std::string error;
    auto s = wg::live::parse_live_settings({"--redis-sentinel", "s1:26400,[::1],s3", "--redis-master", "room-db",
                                            "--role", "core", "--redis", "redis://core:pw@ignored:1"},
                                           error);
    ASSERT_TRUE(s) << error;
    using Sentinels = std::vector<std::pair<std::string, uint16_t>>;
    // An entry without a port gets 26379, and the brackets of an IPv6 address are dropped.
    EXPECT_EQ(s->redis.sentinels, (Sentinels{{"s1", 26400}, {"::1", 26379}, {"s3", 26379}}));
    EXPECT_EQ(s->redis.master, "room-db");
    EXPECT_EQ(s->redis.user, "core");
    // The CA file comes before the URL whose rediss scheme turns TLS on, so the two can be judged
    // together only after all words are read. With no --redis-master the master's name falls back
    // to "gavelry".
    s = wg::live::parse_live_settings({"--redis-ca", "ca.pem", "--role", "core", "--redis", "rediss://h:6380"}, error);
    ASSERT_TRUE(s) << error;
    EXPECT_TRUE(s->redis.tls);
    EXPECT_EQ(s->redis.ca_file, "ca.pem");
    EXPECT_EQ(s->redis.master, "gavelry");
    // Each message is the beginning of the expected error, so the wording after it may change
    // freely.
    const std::pair<std::vector<std::string>, const char*> bad[] = {
        {{"--role", "core", "--redis-sentinel", "redis://s1"},
         "--redis-sentinel: \"redis://s1\": a Sentinel is HOST:PORT"},
        {{"--role", "core", "--redis-sentinel", "s1,s2:0"}, "--redis-sentinel: \"s2:0\": the port"},
        {{"--role", "core", "--redis-sentinel", "s1", "--redis", "rediss://h"},
         "--redis-sentinel: Sentinels with TLS are not built"},
        {{"--role", "core", "--redis-ca", "ca.pem"}, "--redis-ca: certificates for a TLS connection"},
    };
    for (const auto& [args, message] : bad) {
        // Index 3 is the value of the second option, the one at fault in most rows; a new row
        // needs at least four words.
        EXPECT_FALSE(wg::live::parse_live_settings(args, error)) << args[3];
        EXPECT_EQ(error.find(message), 0u) << error;
    }
}

}  // namespace
