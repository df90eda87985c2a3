// Checks the rest of the default configuration in data/: the items file scans
// as the catalogue loader scans it, and the description files carry the
// module names that the host and the chat hook-up read.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_whole(const char* relative) {
    std::ifstream in(std::filesystem::path(GAVELRY_SOURCE_DIR) / relative, std::ios::binary);
    EXPECT_TRUE(in.good()) << relative;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines_of(const std::string& content) {
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(DefaultItems, EveryLineScansAsAnItem) {
    const std::string content = read_whole("data/gavryITEMS.txt");
    ASSERT_FALSE(content.empty());
    EXPECT_EQ(content.back(), '\n') << "the last item ends with one line end";
    EXPECT_EQ(content.find("\n\n"), std::string::npos) << "no blank lines: a blank line stops the server";
    EXPECT_EQ(content.find('\r'), std::string::npos) << "LF line ends";

    const std::vector<std::string> lines = lines_of(content);
    EXPECT_GE(lines.size(), 10u);
    EXPECT_LE(lines.size(), 51u) << "the items list shows 51 at most";
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        ASSERT_LE(line.size(), 248u) << "a longer line is read in pieces";
        int number = 0;
        int start_bid = 0;
        char contact[250] = {};
        char description[250] = {};
        // The catalogue loader's own scan.
        ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d,%249[^,],%249[^\n]s", &number, &start_bid, contact, description), 4);
        EXPECT_GT(number, 0);
        EXPECT_GT(start_bid, 0) << "a start bid of 0 sold at 0 counts as unsold: keep it out of the defaults";
        EXPECT_LE(std::string(contact).size(), 29u) << "the contact is a user id";
        EXPECT_LE(std::string(description).size(), 70u) << "calls show the description on a line of its own";
    }
}

// The value of the first "Module Name:" line, blanks around it removed.
std::string module_name(const char* relative) {
    for (const std::string& line : lines_of(read_whole(relative))) {
        if (line.rfind("Module Name:", 0) != 0) continue;
        std::string value = line.substr(12);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r") + 1);
        return value;
    }
    return "(no Module Name: line)";
}

TEST(DefaultDescriptions, ModuleNamesAreTheRegisteredOnes) {
    EXPECT_EQ(module_name("data/gavry.MDF"), "Gavelry Auctions");
    EXPECT_LE(module_name("data/gavry.MDF").size(), 24u) << "the module record holds 24 characters";
    EXPECT_EQ(module_name("data/GALTELE.MDF"), "Teleconference");
}

TEST(DefaultDescriptions, ChatModuleNameLineFitsTheHookUpsLineBuffer) {
    // The hook-up reads the chat's description file 39 characters at a time.
    for (const std::string& line : lines_of(read_whole("data/GALTELE.MDF")))
        if (line.rfind("Module Name:", 0) == 0) {
            EXPECT_LE(line.size(), 39u) << line;
        }
}

}  // namespace
