// The input line of one terminal, edited on the server's side.
#include "wgserver/telnet/line_editor.h"

#include <algorithm>

#include "wgserver/text/text_width.h"
#include "wgserver/text/word_wrap.h"

namespace wg {

namespace {

constexpr uint8_t NUL = 0x00, BS = 0x08, TAB = 0x09, LF = 0x0A, CR = 0x0D, ESC = 0x1B, DEL = 0x7F;
constexpr uint8_t CTRL_A = 0x01, CTRL_B = 0x02, CTRL_E = 0x05, CTRL_F = 0x06, CTRL_K = 0x0B, CTRL_N = 0x0E,
                  CTRL_P = 0x10, CTRL_R = 0x12, CTRL_U = 0x15, CTRL_W = 0x17;

constexpr unsigned DEFAULT_WIDTH = 80;
constexpr unsigned NARROWEST = 20;  // narrower reports are taken as this: a row must hold a prompt
// Output without a line end past this is no prompt: it is forgotten, and the
// row it ends on is taken for an empty one.
constexpr std::size_t MAX_PROMPT = 512;

std::string csi(std::size_t n, char final) { return "\x1b[" + std::to_string(n) + final; }

// Bytes of the character that ends at `pos` in a line of whole characters.
std::size_t char_before(const std::string& s, std::size_t pos) {
    std::size_t start = pos;
    // Walk back over continuation bytes, then check that they form one character.
    while (start > 0 && pos - start < 4 && (static_cast<uint8_t>(s[start - 1]) & 0xC0) == 0x80) --start;
    if (start > 0) {
        --start;
        if (next_char(s, start).size == pos - start) return pos - start;
    }
    return 1;
}

// What the terminal is sent for one character: a byte that is no UTF-8 as
// U+FFFD, so that the echo shows what the output filter would.
void append_shown(std::string_view character, std::string& screen) {
    if (next_char(character, 0).valid)
        screen.append(character);
    else
        screen += "\xEF\xBF\xBD";
}

std::size_t continuation_count(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 1;
    if (lead >= 0xE0 && lead <= 0xEF) return 2;
    if (lead >= 0xF0 && lead <= 0xF4) return 3;
    return 0;
}

}  // namespace

// The line grows as it is typed: a room of idle members holds no line
// buffers of capacity_ bytes each.
LineEditor::LineEditor(std::size_t line_capacity, std::size_t history_size)
    : capacity_(static_cast<uint32_t>(std::min<std::size_t>(line_capacity, UINT32_MAX))),
      history_size_(static_cast<uint32_t>(std::min<std::size_t>(history_size, UINT32_MAX))) {}

const std::vector<std::string>& LineEditor::history() const {
    static const std::vector<std::string> none;
    return history_ ? history_->lines : none;
}

unsigned LineEditor::width() const {
    if (width_ == 0) return DEFAULT_WIDTH;
    return std::max(width_, NARROWEST);
}

// ---- input ------------------------------------------------------------------

void LineEditor::feed(uint8_t b, EditorOutput& out) {
    if (after_cr_) {
        after_cr_ = false;
        if (b == LF || b == NUL) return;  // the second half of CR LF or CR NUL
    }
    if (b == CR || b == LF) {
        end_line(out);
        after_cr_ = b == CR;
        return;
    }
    if (escapes_.active()) {
        const InputEscapes::Step step = escapes_.feed(b);
        if (step == InputEscapes::Step::Key) csi_key(escapes_.key(), out);
        if (step != InputEscapes::Step::Text) return;
    }
    if (partial_need_ > 0) {
        if ((b & 0xC0) == 0x80) {
            if (--partial_need_ > 0) {
                partial_[partial_size_++] = static_cast<char>(b);
            } else {
                char whole[4];
                std::copy_n(partial_.data(), partial_size_, whole);
                whole[partial_size_] = static_cast<char>(b);
                const std::string character(whole, partial_size_ + 1u);
                drop_partial();
                const TextChar c = next_char(character, 0);
                if (!c.valid) {  // overlong or a surrogate: its bytes stand alone
                    for (char byte : character) insert(std::string_view(&byte, 1), out);
                } else if (c.code >= 0x80 && c.code <= 0x9F) {
                    escapes_.c1(static_cast<uint8_t>(c.code));  // a C1 control in UTF-8
                } else {
                    insert(character, out);
                }
            }
            return;
        }
        if (b == BS || b == DEL) {  // erases the character begun, never shown
            erase_char(out);
            return;
        }
        flush_partial(out);
    }
    if (b == ESC) {
        escapes_.escape();
        return;
    }
    if (b < 0x20 || b == DEL) {
        control(b, out);
        return;
    }
    text_byte(b, out);
}

// The keys of VT100, xterm and the Linux console (ESC [ or ESC O, then a final byte).
void LineEditor::csi_key(uint8_t final, EditorOutput& out) {
    if (!shows()) return;
    switch (final) {
    case 'A':
        history_step(-1, out);
        break;
    case 'B':
        history_step(+1, out);
        break;
    case 'C':
        if (cursor_ < line_.size()) move_to(cursor_ + next_char(line_, cursor_).size, out);
        break;
    case 'D':
        if (cursor_ > 0) move_to(cursor_ - char_before(line_, cursor_), out);
        break;
    case 'H':
        move_to(0, out);
        break;
    case 'F':
        move_to(line_.size(), out);
        break;
    case '~':
        if (escapes_.params() == "1" || escapes_.params() == "7") move_to(0, out);
        if (escapes_.params() == "4" || escapes_.params() == "8") move_to(line_.size(), out);
        if (escapes_.params() == "3" && cursor_ < line_.size())
            delete_after(cursor_ + next_char(line_, cursor_).size, out);
        break;
    default:
        break;  // function keys, colours and the like
    }
}

void LineEditor::control(uint8_t b, EditorOutput& out) {
    switch (b) {
    case BS:
    case DEL:
        erase_char(out);
        return;
    case TAB:
        text_byte(' ', out);
        return;
    case CTRL_U:
        erase_line(out);
        return;
    case CTRL_W: {
        std::size_t from = cursor_;
        while (from > 0 && line_[from - 1] == ' ') --from;
        while (from > 0 && line_[from - 1] != ' ') --from;
        erase_before(from, out);
        return;
    }
    default:
        break;
    }
    if (!shows()) return;  // the rest moves the cursor or redraws
    switch (b) {
    case CTRL_A:
        move_to(0, out);
        break;
    case CTRL_E:
        move_to(line_.size(), out);
        break;
    case CTRL_B:
        csi_key('D', out);
        break;
    case CTRL_F:
        csi_key('C', out);
        break;
    case CTRL_P:
        history_step(-1, out);
        break;
    case CTRL_N:
        history_step(+1, out);
        break;
    case CTRL_K:
        delete_after(line_.size(), out);
        break;
    case CTRL_R:
        out.screen += "\r\n";
        draw(true, out.screen);
        break;
    default:
        break;  // other controls are dropped
    }
}

void LineEditor::text_byte(uint8_t b, EditorOutput& out) {
    if (const std::size_t need = continuation_count(b); need > 0) {
        partial_[0] = static_cast<char>(b);
        partial_size_ = 1;
        partial_need_ = static_cast<uint8_t>(need);
        return;
    }
    const char c = static_cast<char>(b);
    insert(std::string_view(&c, 1), out);  // ASCII, or a byte that begins no UTF-8
}

// A character begun and broken off: its bytes are kept, each on its own.
void LineEditor::flush_partial(EditorOutput& out) {
    const std::string bytes(partial());
    drop_partial();
    for (char byte : bytes) insert(std::string_view(&byte, 1), out);
}

void LineEditor::insert(std::string_view character, EditorOutput& out) {
    if (line_.size() + character.size() > capacity_) {
        cut_ = true;
        return;
    }
    if (character.size() == 1) {
        // Stray bytes side by side must not make a C1 control in UTF-8.
        const auto b = static_cast<uint8_t>(character[0]);
        if (b >= 0x80 && b <= 0x9F && cursor_ > 0 && static_cast<uint8_t>(line_[cursor_ - 1]) == 0xC2) {
            erase_before(cursor_ - 1, out);
            return;
        }
        if (b == 0xC2 && cursor_ < line_.size() && static_cast<uint8_t>(line_[cursor_]) >= 0x80 &&
            static_cast<uint8_t>(line_[cursor_]) <= 0x9F)
            return;
    }
    const bool at_end = cursor_ == line_.size();
    const Place before = at_end && shows() ? end_place() : Place{};
    line_.insert(cursor_, character);
    end_known_ = false;
    cursor_ += character.size();
    if (!shows()) return;
    if (!at_end) {
        // On one row: the character and the rest of the line, the cursor
        // back before the rest; else the whole line drawn again.
        const std::size_t w = width();
        const std::string_view rest = std::string_view(line_).substr(cursor_);
        const std::size_t rest_columns = text_columns(rest);
        const Place was = layout(true, false).cursor;  // already after the new character
        if (screen_row_ == was.row && was.column + rest_columns < w && was.column > 0) {
            append_shown(character, out.screen);
            for (std::size_t pos = 0; pos < rest.size();) {
                const std::size_t n = next_char(rest, pos).size;
                append_shown(rest.substr(pos, n), out.screen);
                pos += n;
            }
            if (rest_columns > 0) out.screen += csi(rest_columns, 'D');
            return;
        }
        refresh(out);
        return;
    }
    // Typed at the end: the character alone, and a row break when it fills
    // the row (as layout() breaks rows).
    const std::size_t w = width();
    const auto columns = static_cast<std::size_t>(char_columns(next_char(character, 0).code));
    Place after = before;
    if (after.column + columns > w) {
        out.screen += "\r\n";
        ++after.row;
        after.column = 0;
    }
    append_shown(character, out.screen);
    after.column += columns;
    if (after.column >= w) {
        out.screen += "\r\n";
        ++after.row;
        after.column = 0;
    }
    screen_row_ = after.row;
    end_ = after;
    end_known_ = true;
}

LineEditor::Place LineEditor::end_place() {
    if (!end_known_) {
        end_ = layout(true, false).end;
        end_known_ = true;
    }
    return end_;
}

void LineEditor::erase_char(EditorOutput& out) {
    if (partial_need_ > 0) {  // never shown, so nothing to erase on the screen
        drop_partial();
        return;
    }
    if (cursor_ == 0) return;
    erase_before(cursor_ - char_before(line_, cursor_), out);
}

void LineEditor::erase_line(EditorOutput& out) {
    drop_partial();
    if (cursor_ == line_.size() && shows()) {
        // At the end of the line: one character at a time, as a terminal of
        // any kind understands it.
        while (cursor_ > 0) erase_char(out);
        cut_ = false;
        return;
    }
    line_.clear();
    end_known_ = false;
    cursor_ = 0;
    cut_ = false;
    if (shows()) refresh(out);
}

void LineEditor::erase_before(std::size_t from, EditorOutput& out) {
    if (from >= cursor_) return;
    const bool at_end = cursor_ == line_.size();
    const Place was = shows() ? layout(true, false).cursor : Place{};
    const std::size_t columns = text_columns(std::string_view(line_).substr(from, cursor_ - from));
    line_.erase(from, cursor_ - from);
    cursor_ = from;
    end_known_ = false;
    if (!shows()) return;
    if (at_end && was.column >= columns && layout(true, false).end.row == was.row) {
        for (std::size_t i = 0; i < columns; ++i) out.screen += '\b';
        out.screen.append(columns, ' ');
        for (std::size_t i = 0; i < columns; ++i) out.screen += '\b';
        return;
    }
    refresh(out);
}

void LineEditor::delete_after(std::size_t to, EditorOutput& out) {
    if (to <= cursor_) return;
    line_.erase(cursor_, to - cursor_);
    end_known_ = false;
    if (shows()) refresh(out);
}

void LineEditor::move_to(std::size_t position, EditorOutput& out) {
    if (position == cursor_) return;
    const Place from = layout(true, false).cursor;
    cursor_ = position;
    const Place to = layout(true, false).cursor;
    screen_row_ = to.row;
    if (from.row != to.row) {
        out.screen += from.row > to.row ? csi(from.row - to.row, 'A') : csi(to.row - from.row, 'B');
        out.screen += '\r';
        if (to.column > 0) out.screen += csi(to.column, 'C');
    } else if (from.column > to.column) {
        out.screen += csi(from.column - to.column, 'D');
    } else if (to.column > from.column) {
        out.screen += csi(to.column - from.column, 'C');
    }
}

void LineEditor::replace_line(std::string text, EditorOutput& out) {
    line_ = std::move(text);
    end_known_ = false;
    if (line_.size() > capacity_) line_.resize(prefix_fitting(line_, capacity_));
    cursor_ = line_.size();
    refresh(out);
}

void LineEditor::history_step(int direction, EditorOutput& out) {
    if (!history_) return;
    History& h = *history_;
    if (direction < 0) {
        if (h.pos == 0) return;
        if (h.pos == h.lines.size()) h.typed = line_;
        --h.pos;
        replace_line(h.lines[h.pos], out);
    } else {
        if (h.pos >= h.lines.size()) return;
        ++h.pos;
        replace_line(h.pos == h.lines.size() ? std::move(h.typed) : h.lines[h.pos], out);
    }
}

void LineEditor::end_line(EditorOutput& out) {
    if (partial_need_ > 0) flush_partial(out);
    escapes_.reset();
    if (shows()) {
        const Layout now = layout(true, false);
        if (now.end.row > now.cursor.row) out.screen += csi(now.end.row - now.cursor.row, 'B');
        // A full last row has already been ended.
        if (!(now.end.column == 0 && now.end.row > 0) || line_.empty()) out.screen += "\r\n";
    }
    if (shows() && !line_.empty() && history_size_ > 0 && (!history_ || history_->lines.back() != line_)) {
        if (!history_) history_ = std::make_unique<History>();
        history_->lines.push_back(line_);
        if (history_->lines.size() > history_size_) history_->lines.erase(history_->lines.begin());
    }
    if (history_) {
        history_->pos = history_->lines.size();
        history_->typed.clear();
    }
    out.lines.push_back(std::move(line_));
    if (cut_) ++out.cut;
    cut_ = false;
    line_ = std::string();
    cursor_ = 0;
    prompt_.clear();
    screen_row_ = 0;
    end_known_ = false;
}

// ---- the screen -------------------------------------------------------------

LineEditor::Layout LineEditor::layout(bool with_prompt, bool emit_line) const {
    Layout l;
    const std::size_t w = width();
    Place at;
    auto put = [&](std::string_view text, bool emit, std::size_t cursor_offset) {
        for (std::size_t pos = 0; pos < text.size();) {
            if (pos == cursor_offset) l.cursor = at;
            const TextChar c = next_char(text, pos);
            const auto cw = static_cast<std::size_t>(char_columns(c.code));
            if (at.column + cw > w) {
                if (emit) l.bytes += "\r\n";
                ++at.row;
                at.column = 0;
            }
            if (emit) append_shown(text.substr(pos, c.size), l.bytes);
            at.column += cw;
            if (at.column >= w) {
                if (emit) l.bytes += "\r\n";
                ++at.row;
                at.column = 0;
            }
            pos += c.size;
        }
        if (cursor_offset == text.size()) l.cursor = at;
    };
    put(prompt_, with_prompt && emit_line, std::string::npos);
    if (hidden_ || !echo_) {
        l.cursor = at;
    } else {
        put(line_, emit_line, cursor_);
    }
    l.end = at;
    return l;
}

// From wherever the cursor is in the prompt and the line to the start of
// the prompt's row, everything from there down erased.
void LineEditor::erase_area(std::string& screen) {
    screen += '\r';
    if (screen_row_ > 0) {
        screen += csi(screen_row_, 'A');
        screen += "\x1b[J";
    } else {
        screen += "\x1b[K";
    }
}

// Writes the prompt (when asked) and the line, and puts the cursor back
// where it stands in the line.
void LineEditor::draw(bool with_prompt, std::string& screen) {
    const Layout l = layout(with_prompt);
    screen += l.bytes;
    screen_row_ = l.cursor.row;
    if (l.end.row == l.cursor.row && l.end.column == l.cursor.column) return;
    if (l.end.row > l.cursor.row) screen += csi(l.end.row - l.cursor.row, 'A');
    if (l.end.row != l.cursor.row || l.cursor.column == 0) {
        screen += '\r';
        if (l.cursor.column > 0) screen += csi(l.cursor.column, 'C');
    } else {
        screen += csi(l.end.column - l.cursor.column, 'D');
    }
}

void LineEditor::refresh(EditorOutput& out) {
    erase_area(out.screen);
    draw(true, out.screen);
}

bool LineEditor::output(std::string_view text, std::string& screen) {
    if (text.empty()) return false;
    end_known_ = false;  // the prompt changes
    const std::size_t last_end = text.find_last_of('\n');
    const bool active = echo_ && !area_empty();
    std::size_t column = active ? 0 : text_columns(prompt_);
    if (!active && !needs_wrap(text, width(), column)) {
        if (last_end == std::string_view::npos)
            prompt_.append(text);
        else
            prompt_.assign(text.substr(last_end + 1));
        if (prompt_.size() > MAX_PROMPT) prompt_.clear();
        screen_row_ = layout(true, false).cursor.row;
        return false;
    }
    if (active) erase_area(screen);
    std::string wrapped;
    if (active && last_end == std::string_view::npos) {
        // More of the prompt: the prompt so far goes first again.
        std::size_t c = 0;
        word_wrap(prompt_, width(), c, wrapped);
        column = c;
    }
    word_wrap(text, width(), column, wrapped);
    screen += wrapped;
    const std::size_t wrapped_end = wrapped.find_last_of('\n');
    if (last_end == std::string_view::npos) {
        prompt_.append(text);
    } else if (wrapped_end + 1 < wrapped.size()) {
        prompt_.assign(wrapped.substr(wrapped_end + 1));  // the text ends in a prompt of its own
    } else if (active) {
        draw(true, screen);  // the prompt that was there comes back below the text
        return true;
    } else {
        prompt_.clear();
    }
    if (prompt_.size() > MAX_PROMPT) prompt_.clear();
    if (active)
        draw(false, screen);
    else
        screen_row_ = layout(true, false).cursor.row;
    return true;
}

bool LineEditor::takes_plain_lines(std::string_view text) const {
    const bool active = echo_ && !area_empty();
    return !text.empty() && text.back() == '\n' && prompt_.empty() && !active;
}

void LineEditor::shown_plain_lines() {
    // What output() leaves after whole lines on a row with nothing on it.
    end_known_ = false;
    prompt_.clear();
    screen_row_ = layout(true, false).cursor.row;
}

}  // namespace wg
