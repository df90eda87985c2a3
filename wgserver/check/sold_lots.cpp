// Lots of the catalogue that the sales log shows sold after the catalogue
// last changed: a restart offers them again (sale results live in memory).
#include "wgserver/check/sold_lots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "gavry/shell/options.h"
#include "wgserver/check/module_options.h"
#include "wgserver/text/file_write.h"
#include "wgserver/text/time_text.h"

namespace wg {

namespace fs = std::filesystem;

namespace {

// The sale's minute as local time (the module writes the local date and time).
std::optional<std::time_t> sale_time(const SaleRecord& sale) {
    std::tm tm{};
    int hour = 0, minute = 0;
    if (std::sscanf(sale.date.c_str(), "%4d-%2d-%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday) != 3) return std::nullopt;
    if (std::sscanf(sale.time.c_str(), "%2d:%2d", &hour, &minute) != 2) return std::nullopt;
    // struct tm counts years from 1900 and months from 0, so 2024-05-01 becomes 124, 4 and 1.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // With -1 mktime works out itself whether daylight saving time was in force; a fixed 0 would
    // put summer sales an hour off where clocks change.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return t;
}

std::optional<std::time_t> modified(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return st.st_mtime;
}

}  // namespace

std::vector<SoldLot> sold_since_change(const ItemFileCheck& catalogue, const SalesLog& log,
                                       std::time_t catalogue_changed) {
    // The log's time has minutes only: a sale in the minute of the change counts.
    const std::time_t from = catalogue_changed - catalogue_changed % 60;
    std::vector<SoldLot> sold;
    std::set<int> taken;  // each catalogue line once
    for (const SaleRecord& sale : log.sales) {
        std::optional<std::time_t> when = sale_time(sale);
        if (!when || *when < from) continue;
        for (const CatalogueItem& item : catalogue.items) {
            // Number and description must both match, so a lot number reused for another item is
            // not taken as sold. When two equal lines were sold twice, the second sale skips the
            // line already taken and claims the other; a third sale finds none.
            if (item.number != sale.lot || item.description != sale.description || taken.count(item.line)) continue;
            taken.insert(item.line);
            sold.push_back({item, sale});
            break;
        }
    }
    return sold;
}

std::optional<ModuleFiles> module_files(const fs::path& dir) {
    std::ifstream in(dir / MESSAGE_FILE_NAME, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream all;
    all << in.rdbuf();
    std::string error;
    std::optional<MessageFile> file = MessageFile::parse(all.str(), MESSAGE_FILE_NAME, error);
    if (!file) return std::nullopt;
    std::vector<std::string> problems;
    ModuleOptionValues values = check_module_options(*file, problems);
    // The problems found are dropped here, but an option that fails its check leaves its value
    // empty, so a bad or absent item file name ends up in this test.
    if (values.item_file.empty()) return std::nullopt;
    return ModuleFiles{values.item_file, values.log_sale ? values.log_file : std::string()};
}

std::optional<std::string> sold_lots_notice(const fs::path& dir) {
    std::optional<ModuleFiles> files = module_files(dir);
    if (!files || files->log_file.empty()) return std::nullopt;
    const fs::path item_file = dir / files->item_file;
    // The time is taken before the catalogue is read; without it there is no starting minute to
    // compare sales with, so no notice is given.
    std::optional<std::time_t> changed = modified(item_file);
    if (!changed) return std::nullopt;
    ItemFileCheck catalogue = check_item_file(item_file, files->item_file);
    SalesLog log = read_sales_log(dir / files->log_file, files->log_file);
    std::vector<SoldLot> sold = sold_since_change(catalogue, log, *changed);
    if (sold.empty()) return std::nullopt;
    std::string lots;
    // At most 20 numbers are named to keep the notice short: 21 lots give 20 numbers and ", ...",
    // while the count still says 21.
    for (std::size_t i = 0; i < sold.size() && i < 20; ++i)
        lots += (i ? ", " : "") + std::to_string(sold[i].item.number);
    if (sold.size() > 20) lots += ", ...";
    return std::to_string(sold.size()) + (sold.size() == 1 ? " lot" : " lots") + " of " + files->item_file +
           " sold since it last changed will be offered again (lot " + lots +
           "); `wgserver check --sold` lists them, `wgserver check --prune-sold` removes them";
}

std::optional<fs::path> prune_sold(const fs::path& item_file, const ItemFileCheck& catalogue,
                                   const std::vector<SoldLot>& sold, std::string& error) {
    std::set<int> drop;
    // Lines are matched by their number in the file, so `sold` must come from this same
    // `catalogue`, and `catalogue` must reflect the file as it is now: the new content is built
    // from its lines, not read from disk again.
    for (const SoldLot& lot : sold) drop.insert(lot.item.line);
    std::string content;
    for (std::size_t i = 0; i < catalogue.lines.size(); ++i) {
        if (drop.count(static_cast<int>(i + 1))) continue;
        content += catalogue.lines[i] + catalogue.line_ends[i];
    }
    // A last line without its end stays so; a kept line before a dropped last one keeps its end.
    const fs::path backup = item_file.string() + local_time_text(std::time(nullptr), ".bak-%Y%m%d-%H%M%S");
    struct stat st {};
    mode_t mode = ::stat(item_file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
    // A hard link gives the old content a second name while the item file stays in place. link
    // refuses a name that exists, so a second prune within the same second fails and does not
    // overwrite the first backup.
    if (::link(item_file.c_str(), backup.c_str()) != 0) {
        error = "cannot keep " + item_file.string() + " as " + backup.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    const fs::path temporary = item_file.string() + ".new";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    // The content is flushed to disk before the rename, so the item file's name does not move to
    // data that is still unwritten.
    bool ok = fd >= 0 && write_all(fd, content) && ::fsync(fd) == 0;
    int saved = errno;
    // A failed close counts as a failed write, but an earlier error keeps its own errno for the
    // message.
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    // rename swaps the new file in as one step, and runs only when the write went well. On failure
    // its errno is saved before the unlink calls can change it, both extra names are removed, and
    // the item file keeps its old content.
    if (!ok || ::rename(temporary.c_str(), item_file.c_str()) != 0) {
        if (ok) saved = errno;
        ::unlink(temporary.c_str());
        ::unlink(backup.c_str());
        error = "cannot write " + item_file.string() + ": " + std::strerror(saved);
        return std::nullopt;
    }
    return backup;
}

}  // namespace wg
