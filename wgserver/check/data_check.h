// `wgserver check`: the data directory loaded as the live server would load
// it, without serving anyone; every problem named by file and line.
#pragma once

#include <filesystem>
#include <iosfwd>

namespace wg {

struct CheckRequest {
    bool list_sold = false;   // --sold: the lots the sales log shows sold since the catalogue changed
    bool prune_sold = false;  // --prune-sold: the catalogue rewritten without them
};

// Checks `dir`; writes problems ("FILE:LINE: what") or one summary line a file
// to `out`. Exit status: 0 good, 1 a problem found, 2 the directory unusable.
int check_data_directory(const std::filesystem::path& dir, const CheckRequest& request, std::ostream& out);

}  // namespace wg
