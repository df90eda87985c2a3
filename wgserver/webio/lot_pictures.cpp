// The lots' pictures the page may show, found by lot number and checked once a change.
#include "wgserver/webio/lot_pictures.h"

#include <cstdio>
#include <system_error>

#include "wgserver/net/console.h"
#include "wgserver/text/time_text.h"

namespace wg::web {

namespace {

// Finds a lot's picture file, judges it and remembers the verdict until the file changes. Each
// query looks at the disk again, but the check, the ETag and the date are made anew only when
// path, size or modification time differ. The public lookups and the first pass over the folder
// meet in look_up, which works on the map under the mutex its callers hold.
std::string path_of(std::string_view target) { return std::string(target.substr(0, target.find_first_of("?#"))); }

bool same_file(const LotPictureFile& a, const LotPictureFile& b) {
    return a.path == b.path && a.size == b.size && a.modified_ns == b.modified_ns;
}

}  // namespace

std::optional<LotPictures::Picture> LotPictures::find(int lot) {
    const std::lock_guard lock(mutex_);
    const Known* known = look_up(lot);
    if (!known || !known->good) return std::nullopt;
    // Copied out while the lock is held, since another thread may replace or erase the entry
    // afterwards.
    return known->picture;
}

// The caller must hold mutex_, and may use the returned pointer only as long as it does.
const LotPictures::Known* LotPictures::look_up(int lot) {
    std::optional<LotPictureFile> file = find_lot_picture(dir_, lot);
    if (!file) {
        // Forgotten, so that a file put back later is checked again.
        known_.erase(lot);
        return nullptr;
    }
    auto it = known_.find(lot);
    if (it == known_.end() || !same_file(it->second.picture.file, *file)) {
        const std::string problem = lot_picture_problem(*file);
        if (!problem.empty())
            live::console_line("web", (std::filesystem::path(LOT_PICTURE_DIR) / file->path.filename()).string() + ": " +
                                          problem + "; lot " + std::to_string(lot) + " is shown without a picture");
        Known known;
        char etag[48];
        // A size of 4096 and a time of 255 ns give "1000-ff", quotes included.
        std::snprintf(etag, sizeof etag, "\"%jx-%jx\"", file->size, static_cast<uintmax_t>(file->modified_ns));
        known.picture.etag = etag;
        known.picture.last_modified = utc_time_text(file->modified, "%a, %d %b %Y %H:%M:%S GMT");
        // Moved last, because the lines above still read the file's fields.
        known.picture.file = std::move(*file);
        known.good = problem.empty();
        // A bad file is stored too, which keeps its problem from being told at every query.
        it = known_.insert_or_assign(lot, std::move(known)).first;
    }
    return &it->second;
}

std::optional<std::string> LotPictures::url(int lot) {
    if (!find(lot)) return std::nullopt;
    return std::string(PICTURE_PATH) + std::to_string(lot);
}

void LotPictures::add_url(nlohmann::json& lot) {
    if (!lot.is_object()) return;
    auto number = lot.find("number");
    if (number == lot.end() || !number->is_number_integer()) return;
    const int64_t n = number->get<int64_t>();
    // Checked in 64 bits, before the number is narrowed to int.
    if (n < 0 || n > MAX_PICTURE_LOT) return;
    if (auto address = url(static_cast<int>(n))) lot["picture"] = *address;
}

void LotPictures::look_over() {
    const std::lock_guard lock(mutex_);
    std::error_code ec;
    if (dir_.empty() || !std::filesystem::is_directory(dir_, ec)) return;
    // Calls look_up and not find, which would lock the mutex a second time.
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(dir_, ec))
        if (std::optional<int> lot = lot_of_picture_name(entry.path().filename().string())) look_up(*lot);
}

bool is_picture_target(std::string_view target) { return path_of(target).starts_with(PICTURE_PATH); }

std::optional<int> picture_lot_of_target(std::string_view target) {
    const std::string path = path_of(target);
    if (!path.starts_with(PICTURE_PATH)) return std::nullopt;
    // The view points into the local `path`, but only a number leaves the function.
    return picture_lot_number(std::string_view(path).substr(PICTURE_PATH.size()));
}

}  // namespace wg::web
