// Reading the sales log back: one sale a line, as the auction module writes it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wg {

struct SaleRecord {
    std::string date;  // YYYY-MM-DD
    std::string time;  // HH:MM (blanks the module padded it with removed)
    std::string buyer;
    long lot = 0;
    long price = 0;
    std::string description;
    int line = 0;            // its line in the log
    bool withdrawn = false;  // a lot withdrawn from the sale: no buyer, no price
};

// One line (its CR LF removed) as a sale: "DATE,TIME ,"BUYER","LOT","$PRICE","DESCRIPTION"".
// The module writes user ids and descriptions as they are (a quote or a
// comma inside is not escaped), so the fields are found from the lot and
// price in the middle, which hold only digits.
std::optional<SaleRecord> parse_sale_line(std::string_view line);
// A withdrawn lot: "DATE,TIME ,"","LOT","withdrawn","DESCRIPTION"".
std::optional<SaleRecord> parse_withdrawal_line(std::string_view line);

struct SalesLog {
    std::vector<SaleRecord> sales;
    std::vector<SaleRecord> withdrawals;  // lots withdrawn, in the log's order
    std::vector<std::string> problems;    // "FILE:LINE: what"
    bool missing = false;                 // no log yet
};

// Reads the whole log; lines that are no sale are named in `problems`.
SalesLog read_sales_log(const std::filesystem::path& file, std::string_view shown_name);

}  // namespace wg
