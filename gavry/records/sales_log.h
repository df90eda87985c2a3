// The sales log: one line a sale, appended.
#pragma once

#include "gavry/host/host.h"

inline constexpr const char* SALE_RECORD_FORMAT = "\"%s\",\"%d\",\"$%d\",\"%s\"";
// A lot withdrawn from the sale: no buyer, the word "withdrawn" for the price.
inline constexpr const char* WITHDRAWAL_RECORD_FORMAT = "\"\",\"%d\",\"withdrawn\",\"%s\"";

// Writes "DATE,TIME ,RECORD\r\n", the record formatted from `format` (a fixed
// format of the module) and its arguments, bounded at 1000 characters.
void log_sale(const char* format, ...) __attribute__((format(printf, 1, 2)));
