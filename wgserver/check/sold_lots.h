// Lots of the catalogue that the sales log shows sold after the catalogue
// last changed: a restart offers them again (sale results live in memory).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "wgserver/check/item_file_check.h"
#include "wgserver/check/sales_log_reader.h"

namespace wg {

struct SoldLot {
    CatalogueItem item;
    SaleRecord sale;
};

// The catalogue's lines sold since `catalogue_changed`: same number and
// description as a sale logged at or after that minute.
std::vector<SoldLot> sold_since_change(const ItemFileCheck& catalogue, const SalesLog& log,
                                       std::time_t catalogue_changed);

// The item file's and the sales log's names from the message file in `dir`,
// or nothing when it cannot be read (the server will say why).
struct ModuleFiles {
    std::string item_file, log_file;  // log_file empty when sales are not logged
};
std::optional<ModuleFiles> module_files(const std::filesystem::path& dir);

// For the live server's start: one console line naming the lots, or nothing.
std::optional<std::string> sold_lots_notice(const std::filesystem::path& dir);

// The items file without the sold lines, the old one kept beside it as
// FILE.bak-YYYYMMDD-HHMMSS. Returns the backup's name, or nothing with `error`.
std::optional<std::filesystem::path> prune_sold(const std::filesystem::path& item_file, const ItemFileCheck& catalogue,
                                                const std::vector<SoldLot>& sold, std::string& error);

}  // namespace wg
