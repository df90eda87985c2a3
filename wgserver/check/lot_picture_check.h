// The data directory's lot pictures checked as the web page would take them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace wg {

// Each picture file in DIR/images: a bad one (too large, not the picture its
// name says, named by no lot number) is a warning, for the page shows that
// lot's text alone. One summary line when the folder is there.
void check_lot_pictures(const std::filesystem::path& dir, std::vector<std::string>& summary,
                        std::vector<std::string>& warnings);

}  // namespace wg
