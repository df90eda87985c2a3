// Module description files: the "Module Name:" line.
#include "wgserver/text/mdf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/unit/temp_dir.h"

namespace {

// Checks how a module's name is taken from description text, first on strings in memory, then on
// files in a temporary directory. The table covers line endings, trimming, a byte order mark and
// near misses of the key. The file test adds the error texts, which begin with the path that
// failed.
struct Case {
    std::string content;
    bool found;
    // The default lets rows that expect no name leave it out.
    std::string name = {};
};

TEST(Mdf, ModuleNameOfContent) {
    // An empty name still counts as found. The explicit length 19 keeps the \0 inside the string,
    // and the name is expected to stop there, at "Ab".
    const std::vector<Case> table = {
        {"Module Name: Teleconference\n", true, "Teleconference"},
        {"Module Name: Teleconference", true, "Teleconference"},
        {"Module Name:\t  Live Auction \t\r\n", true, "Live Auction"},
        {"Module Name:Auction\r\n", true, "Auction"},
        {"Developer: someone\nModule Name: First\nModule Name: Second\n", true, "First"},
        {"\xEF\xBB\xBFModule Name: Bom\n", true, "Bom"},
        {"Module Name:\n", true, ""},
        {std::string("Module Name: Ab\0cd\n", 19), true, "Ab"},
        {"", false},
        {"Developer: x\n", false},
        {" Module Name: indented\n", false},
        {"module name: lower\n", false},
        {"Module Name Teleconference\n", false},
        {"Old Module Name: x\n", false},
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.content);
        auto name = wg::mdf_module_name_of(row.content);
        // ASSERT ends the test on a mismatch, so the dereference below never meets an empty
        // optional.
        ASSERT_EQ(name.has_value(), row.found);
        if (row.found) {
            EXPECT_EQ(*name, row.name);
        }
    }
}

TEST(Mdf, ReadsAFileAndNamesWhatFails) {
    const wg::test::TempDir temp("wg_mdf_test");
    // A reference into temp, valid only while temp lives.
    const std::filesystem::path& dir = temp.path();
    std::string error;
    {
        // Each stream is a temporary, closed and flushed at its semicolon, so the reads below see
        // complete files.
        std::ofstream(dir / "GALTELE.MDF", std::ios::binary) << "Developer: us\r\nModule Name: Teleconference\r\n";
        std::ofstream(dir / "EMPTY.MDF", std::ios::binary) << "Developer: us\r\n";
    }
    auto name = wg::read_mdf_module_name(dir / "GALTELE.MDF", error);
    ASSERT_TRUE(name) << error;
    EXPECT_EQ(*name, "Teleconference");

    EXPECT_FALSE(wg::read_mdf_module_name(dir / "EMPTY.MDF", error));
    EXPECT_EQ(error, (dir / "EMPTY.MDF").string() + ": no Module Name: line");

    EXPECT_FALSE(wg::read_mdf_module_name(dir / "MISSING.MDF", error));
    EXPECT_EQ(error, (dir / "MISSING.MDF").string() + ": cannot open: No such file or directory");

    // A directory exists but must still be reported as failing to open, not as lacking the line.
    EXPECT_FALSE(wg::read_mdf_module_name(dir, error));
    EXPECT_EQ(error, dir.string() + ": cannot open: Is a directory");
}

}  // namespace
