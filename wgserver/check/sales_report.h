// `wgserver sales`: the sales log as a table to read, or as CSV for spreadsheets.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "wgserver/check/sales_log_reader.h"

namespace wg {

// One RFC 4180 field: quoted when it holds a comma, a quote, a line break or
// blanks at an end, quotes doubled; a text a spreadsheet would take for a
// formula (starting with = + - @, a tab or a CR) gets a leading apostrophe.
std::string csv_field(std::string_view text);

// The log as CSV: a header row, CR LF line ends.
void write_sales_csv(const SalesLog& log, std::ostream& out);

// The log as an aligned table for a terminal.
void write_sales_table(const SalesLog& log, std::ostream& out);

}  // namespace wg
