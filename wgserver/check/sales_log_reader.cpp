// Reading the sales log back: one sale a line, as the auction module writes it.
#include "wgserver/check/sales_log_reader.h"

#include <fstream>
#include <sstream>

namespace wg {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A signed decimal number taking all of `text`.
std::optional<long> whole_number(std::string_view text) {
    // An optional sign comes first, then one to nine digits: "-12" gives -12, while "", "+" and
    // "12a" give nothing. Ten digits are refused, so the value cannot overflow even a 32-bit long.
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size() || text.size() - i > 9) return std::nullopt;
    long value = 0;
    for (; i < text.size(); ++i) {
        if (!is_digit(text[i])) return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

// DATE,TIME ," : the date and the time as the module writes them; the rest of
// the line after the first field's opening quote goes to `record`.
std::optional<SaleRecord> read_line_head(std::string_view line, std::string_view& record) {
    const std::size_t date_end = line.find(',');
    // After the date's comma at least seven more characters must follow: five for the time, a
    // comma and a quote. With a ten-character date the first comma is at 10, the time at 11 to 15,
    // the second comma at 16, the quote at 17, and `record` starts at 18.
    if (date_end == std::string_view::npos || date_end + 8 > line.size()) return std::nullopt;
    if (line[date_end + 6] != ',' || line[date_end + 7] != '"') return std::nullopt;
    SaleRecord sale;
    sale.date = std::string(line.substr(0, date_end));
    std::string_view time = line.substr(date_end + 1, 5);
    while (!time.empty() && time.back() == ' ') time.remove_suffix(1);
    sale.time = std::string(time);
    record = line.substr(date_end + 8);
    // The line's closing quote is required but stays in `record`; both parsers leave it out by
    // ending the description at size() - 1.
    if (record.size() < 2 || record.back() != '"') return std::nullopt;
    return sale;
}

}  // namespace

std::optional<SaleRecord> parse_withdrawal_line(std::string_view line) {
    std::string_view record;
    std::optional<SaleRecord> lot = read_line_head(line, record);
    // The buyer's opening quote is already gone, so an empty buyer shows as its closing quote, a
    // comma and the lot's opening quote.
    constexpr std::string_view empty_buyer = "\",\"";
    constexpr std::string_view withdrawn_mark = "\",\"withdrawn\",\"";
    if (!lot || !record.starts_with(empty_buyer)) return std::nullopt;
    record.remove_prefix(empty_buyer.size());
    const std::size_t mark = record.find(withdrawn_mark);
    if (mark == std::string_view::npos) return std::nullopt;
    std::optional<long> number = whole_number(record.substr(0, mark));
    const std::size_t description_start = mark + withdrawn_mark.size();
    // An empty description starts exactly at the closing quote and passes. One further on means
    // the mark's own last quote ended the line, so the description was never closed.
    if (!number || description_start > record.size() - 1) return std::nullopt;
    lot->lot = *number;
    lot->withdrawn = true;
    lot->description = std::string(record.substr(description_start, record.size() - 1 - description_start));
    return lot;
}

std::optional<SaleRecord> parse_sale_line(std::string_view line) {
    std::string_view record;  // after the buyer's opening quote
    std::optional<SaleRecord> head = read_line_head(line, record);
    if (!head) return std::nullopt;
    SaleRecord& sale = *head;
    // The first ","LOT","$PRICE"," whose lot and price are numbers: user ids
    // are short and come first, so a description cannot fake it before them.
    for (std::size_t at = record.find("\",\""); at != std::string_view::npos; at = record.find("\",\"", at + 1)) {
        // With the record a","b","12","$50","Vase" the split at 1 gives the lot text b","12, which
        // is no number; the split at 5 gives lot 12 and price 50, and the buyer is a","b.
        const std::size_t lot_start = at + 3;
        const std::size_t lot_end = record.find("\",\"$", lot_start);
        // Without a price mark past this point no later split can find one either, so the search
        // ends. A lot or price that is no number only moves on to the next split.
        if (lot_end == std::string_view::npos) break;
        std::optional<long> lot = whole_number(record.substr(lot_start, lot_end - lot_start));
        if (!lot) continue;
        const std::size_t price_start = lot_end + 4;
        const std::size_t price_end = record.find("\",\"", price_start);
        if (price_end == std::string_view::npos) continue;
        std::optional<long> price = whole_number(record.substr(price_start, price_end - price_start));
        if (!price) continue;
        sale.buyer = std::string(record.substr(0, at));
        sale.lot = *lot;
        sale.price = *price;
        const std::size_t description_start = price_end + 3;
        if (description_start > record.size() - 1) return std::nullopt;
        sale.description = std::string(record.substr(description_start, record.size() - 1 - description_start));
        return sale;
    }
    return std::nullopt;
}

SalesLog read_sales_log(const std::filesystem::path& file, std::string_view shown_name) {
    SalesLog log;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        log.missing = true;
        return log;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // getline stops at the LF, so a CR LF line still carries its CR here, and the
        // closing-quote test would fail on it.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A blank last line ends the log quietly; a blank line with more after it is reported as a
        // problem.
        if (line.empty() && in.peek() == std::char_traits<char>::eof()) break;
        std::optional<SaleRecord> sale = parse_sale_line(line);
        if (!sale) {
            if (std::optional<SaleRecord> withdrawal = parse_withdrawal_line(line)) {
                withdrawal->line = number;
                log.withdrawals.push_back(std::move(*withdrawal));
                continue;
            }
            log.problems.push_back(std::string(shown_name) + ":" + std::to_string(number) + ": not a sale line");
            continue;
        }
        sale->line = number;
        log.sales.push_back(std::move(*sale));
    }
    return log;
}

}  // namespace wg
