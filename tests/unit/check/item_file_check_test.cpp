// The catalogue checked as the auction reads it: what it takes, what it refuses, what it should not be given.
#include "wgserver/check/item_file_check.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(ItemFileCheck, ALotNumberUsedAgainIsNamedWithBothLines) {
    const fs::path file = fs::temp_directory_path() / ("items-check-" + std::to_string(::getpid()) + ".txt");
    std::ofstream(file) << "7,100,Sysop,Brass bell\n"
                           "8,50,Sysop,Oak desk\n"
                           "+7,20,Sysop,Tin cup\n"
                           "9,5,Sysop,Jug\n"
                           "8,5,Sysop,Oak desk\n"
                           "07,1,Sysop,Lamp\n";
    const wg::ItemFileCheck check = wg::check_item_file(file, "items.txt");
    fs::remove(file);
    EXPECT_TRUE(check.problems.empty());
    EXPECT_EQ(check.items.size(), 6u);  // the auction takes them all
    const std::string tail = "): bidders and the sales log cannot tell the two apart";
    EXPECT_EQ(check.warnings, (std::vector<std::string>{"items.txt:3: lot 7 again (first on line 1" + tail,
                                                        "items.txt:5: lot 8 again (first on line 2" + tail,
                                                        "items.txt:6: lot 7 again (first on line 1" + tail}));
}

}  // namespace
