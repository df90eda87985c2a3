// Breaks text that is on its way to a terminal into rows that fit its width.
#include "wgserver/text/word_wrap.h"

#include "wgserver/text/text_width.h"

namespace wg {

namespace {

constexpr std::size_t TAB_STOP = 8;

std::size_t advance(std::size_t column, const TextChar& c) {
    if (c.code == '\t') return (column / TAB_STOP + 1) * TAB_STOP;
    return column + static_cast<std::size_t>(char_columns(c.code));
}

}  // namespace

bool needs_wrap(std::string_view text, std::size_t width, std::size_t column) {
    if (width == 0) return false;
    for (std::size_t pos = 0; pos < text.size();) {
        // Fast path: a row of no more bytes than columns left cannot overflow.
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        if (column + (end - pos) <= width) {
            column = end == text.size() ? column + (end - pos) : 0;
            pos = end + (end < text.size() ? 1 : 0);
            continue;
        }
        for (; pos < end;) {
            const TextChar c = next_char(text, pos);
            column = advance(column, c);
            if (column > width) return true;
            pos += c.size;
        }
        if (end < text.size()) {
            column = 0;
            pos = end + 1;
        }
    }
    return false;
}

void word_wrap(std::string_view text, std::size_t width, std::size_t& column, std::string& out) {
    out.reserve(out.size() + text.size() + text.size() / 32);
    // The last blank of the current row in `out`, and the column after it.
    std::size_t blank = std::string::npos;
    std::size_t after_blank = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const TextChar c = next_char(text, pos);
        const std::string_view bytes = text.substr(pos, c.size);
        pos += c.size;
        if (c.code == '\r' || c.code == '\n') {
            out += bytes;
            column = 0;
            blank = std::string::npos;
            continue;
        }
        std::size_t next = advance(column, c);
        if (width > 0 && next > width && char_columns(c.code) + (c.code == '\t') > 0) {
            if (c.code == ' ') {  // a blank that would pass the edge ends the row itself
                out += "\r\n";
                column = 0;
                blank = std::string::npos;
                continue;
            }
            if (blank != std::string::npos) {
                out.replace(blank, 1, "\r\n");
                column -= after_blank;
            } else if (column > 0) {
                out += "\r\n";
                column = 0;
            }
            blank = std::string::npos;
            next = advance(column, c);
        }
        out += bytes;
        column = next;
        if (c.code == ' ') {
            blank = out.size() - 1;
            after_blank = column;
        }
    }
}

}  // namespace wg
