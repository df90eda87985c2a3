// The data directory's lot pictures checked as the web page would take them.
#include "wgserver/check/lot_picture_check.h"

#include <algorithm>
#include <system_error>

#include "wgserver/text/lot_picture.h"

namespace wg {

namespace fs = std::filesystem;

// Goes through the folder's file names in order and puts each picture through three tests: a lot
// number in its name, being the file chosen for that lot, and sound contents. The first test
// failed gives its one warning; nothing here is a problem, so pictures cannot fail the check.
// Without the folder, neither list gets a line.
void check_lot_pictures(const fs::path& dir, std::vector<std::string>& summary, std::vector<std::string>& warnings) {
    std::error_code ec;
    const fs::path folder = dir / LOT_PICTURE_DIR;
    if (!fs::is_directory(folder, ec)) return;
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no set order; sorting keeps the warnings the same from run to run.
    std::sort(names.begin(), names.end());
    std::size_t good = 0;
    for (const std::string& name : names) {
        // Other files (a README, a licence) are the folder's own business.
        if (!picture_format_for(name)) continue;
        const std::string where = std::string(LOT_PICTURE_DIR) + "/" + name;
        std::optional<int> lot = lot_of_picture_name(name);
        if (!lot) {
            warnings.push_back(where + ": not named by a lot number (0 to " + std::to_string(MAX_PICTURE_LOT) +
                               ", no leading zero); no lot shows it");
            continue;
        }
        std::optional<LotPictureFile> found = find_lot_picture(folder, *lot);
        // With 7.jpg and 7.png both there, the lookup for lot 7 gives 7.jpg, so 7.png differs from
        // it and is warned about.
        if (!found || found->path.filename() != name) {
            if (!found)
                warnings.push_back(where + ": not a regular file; no lot shows it");
            else
                warnings.push_back(where + ": not shown; lot " + std::to_string(*lot) + " takes " +
                                   found->path.filename().string() + ", the first of .jpg, .png, .webp");
            continue;
        }
        const std::string problem = lot_picture_problem(*found);
        if (!problem.empty()) {
            warnings.push_back(where + ": " + problem + "; the page shows lot " + std::to_string(*lot) +
                               " without a picture");
            continue;
        }
        // Counts only pictures that passed every test, so a folder without any is summed up as 0.
        ++good;
    }
    summary.push_back(std::string(LOT_PICTURE_DIR) + ": " + std::to_string(good) +
                      (good == 1 ? " lot picture" : " lot pictures"));
}

}  // namespace wg
