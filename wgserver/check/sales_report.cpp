// `wgserver sales`: the sales log as a table to read, or as CSV for spreadsheets.
#include "wgserver/check/sales_report.h"

#include <algorithm>
#include <ostream>
#include <vector>

namespace wg {

namespace {

// Control bytes shown as '?', so a description cannot move a terminal's cursor.
std::string visible(std::string_view text) {
    std::string out;
    // The loop takes unsigned char so that UTF-8 bytes, 0x80 and up, do not turn negative and fall
    // below 0x20. Each byte gives one byte, so multi-byte characters come through whole.
    for (unsigned char c : text) out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    return out;
}

// Display width: UTF-8 continuation bytes take no column.
std::size_t width(std::string_view text) {
    // The two bytes of "é", 0xC3 0xA9, count as one: the second has the top bits 10 that mark a
    // continuation.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string csv_field(std::string_view text) {
    std::string value(text);
    // The apostrophe goes in before the quoting test, so both can apply: =1,2 becomes '=1,2 and
    // then, for its comma, "'=1,2".
    if (!value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos)
        value.insert(value.begin(), '\'');
    const bool quote = value.find_first_of(",\"\r\n") != std::string::npos ||
                       (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (!quote) return value;
    std::string out = "\"";
    for (char c : value) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

void write_sales_csv(const SalesLog& log, std::ostream& out) {
    // Sales and withdrawals in the log's order; a withdrawn lot's price reads "withdrawn".
    std::vector<const SaleRecord*> records;
    for (const SaleRecord& s : log.sales) records.push_back(&s);
    for (const SaleRecord& s : log.withdrawals) records.push_back(&s);
    std::stable_sort(records.begin(), records.end(),
                     [](const SaleRecord* a, const SaleRecord* b) { return a->line < b->line; });
    out << "date,time,buyer,lot,price,description\r\n";
    for (const SaleRecord* s : records)
        out << csv_field(s->date) << ',' << csv_field(s->time) << ',' << csv_field(s->buyer) << ','
            << csv_field(std::to_string(s->lot)) << ','
            << csv_field(s->withdrawn ? std::string("withdrawn") : std::to_string(s->price)) << ','
            << csv_field(s->description) << "\r\n";
}

void write_sales_table(const SalesLog& log, std::ostream& out) {
    std::vector<std::vector<std::string>> rows = {{"Date", "Time", "Buyer", "Lot", "Price", "Description"}};
    for (const SaleRecord& s : log.sales)
        rows.push_back({visible(s.date), visible(s.time), visible(s.buyer), std::to_string(s.lot),
                        "$" + std::to_string(s.price), visible(s.description)});
    std::vector<std::size_t> widths(6, 0);
    // The header row is measured too, so a column is at least as wide as its title, and the
    // subtraction for `pad` below cannot go under zero.
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], width(row[i]));
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Lot and price are padded on the left so that their digits line up. The description
            // comes last and gets no padding, which would only add trailing blanks.
            const bool right = i == 3 || i == 4;
            const std::string pad(widths[i] - width(row[i]), ' ');
            if (i) line += "  ";
            line += right ? pad + row[i] : (i + 1 == row.size() ? row[i] : row[i] + pad);
        }
        out << line << "\n";
    }
    long total = 0;
    // Withdrawn lots stay out of both the count and the total; they are listed after them.
    for (const SaleRecord& s : log.sales) total += s.price;
    out << log.sales.size() << (log.sales.size() == 1 ? " sale" : " sales") << ", $" << total << " in all\n";
    for (const SaleRecord& w : log.withdrawals)
        out << "withdrawn: lot " << w.lot << " " << visible(w.description) << " (" << visible(w.date) << " "
            << visible(w.time) << ")\n";
}

}  // namespace wg
