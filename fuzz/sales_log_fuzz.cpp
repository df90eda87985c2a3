// The sales log read back and written as CSV: any line either is no sale or
// gives fields that, written as CSV and read back by RFC 4180's rules, come
// out as they went in, six to a row.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "wgserver/check/sales_log_reader.h"
#include "wgserver/check/sales_report.h"

namespace {

// RFC 4180, strictly: a quoted field holds doubled quotes; nothing follows its closing quote but a comma or the row's end.
std::vector<std::string> read_row(std::string_view row) {
    std::vector<std::string> fields(1);
    std::size_t i = 0;
    while (i < row.size()) {
        if (row[i] == '"' && fields.back().empty()) {
            for (++i;; ++i) {
                if (i >= row.size()) std::abort();  // unterminated
                if (row[i] == '"') {
                    if (i + 1 < row.size() && row[i + 1] == '"') {
                        fields.back() += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                fields.back() += row[i];
            }
            if (i < row.size() && row[i] != ',') std::abort();  // text after a closing quote
        }
        if (i < row.size() && row[i] == ',') {
            fields.emplace_back();
            ++i;
            continue;
        }
        if (i < row.size()) {
            if (row[i] == '"') std::abort();  // a bare quote inside an unquoted field
            fields.back() += row[i++];
        }
    }
    return fields;
}

std::string shown(const std::string& text) {
    return !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos ? "'" + text : text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    auto sale = wg::parse_sale_line(line);
    if (!sale) return 0;
    wg::SalesLog log;
    log.sales.push_back(*sale);
    std::ostringstream out;
    wg::write_sales_csv(log, out);
    const std::string csv = out.str();
    // The header, then one row; rows end with CR LF, which no field may hold unquoted.
    const std::size_t header_end = csv.find("\r\n");
    if (header_end == std::string::npos || csv.size() < header_end + 4 || csv.compare(csv.size() - 2, 2, "\r\n") != 0)
        std::abort();
    const std::vector<std::string> row =
        read_row(std::string_view(csv).substr(header_end + 2, csv.size() - header_end - 4));
    const std::vector<std::string> expected = {shown(sale->date),
                                               shown(sale->time),
                                               shown(sale->buyer),
                                               shown(std::to_string(sale->lot)),
                                               shown(std::to_string(sale->price)),
                                               shown(sale->description)};
    if (row != expected) std::abort();
    return 0;
}
