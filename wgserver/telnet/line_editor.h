// The input line of one terminal, edited on the server's side: typed bytes
// in, finished lines and screen bytes out; output on its way to the screen
// is wrapped so that a half-typed line survives it. No I/O and no telnet:
// the codec hands it data bytes and sends what it gives back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wgserver/telnet/input_escapes.h"

namespace wg {

struct EditorOutput {
    std::vector<std::string> lines;  // finished lines, without their line end
    std::string screen;              // bytes for the terminal (raw: IAC not doubled)
    std::size_t cut = 0;             // how many of `lines` lost bytes typed past the capacity
};

// Lines end at CR LF, CR NUL, a bare LF or a CR followed by anything else.
// Lines hold printable ASCII and UTF-8 (a byte that is no UTF-8 is kept as
// it is); a tab becomes a blank; other controls, escape sequences and C1
// controls in UTF-8 are dropped. A character arrives whole or not at all: a
// line is never cut inside one. Escape sequences go whole, introducer and
// payload (input_escapes.h), and end at the line end. A raw byte 0x80 to
// 0x9F is kept as any byte that is no UTF-8: the output filter reads it as
// the C1 control it would be to an 8-bit terminal.
//
// What it shows depends on the terminal:
// - while the server echoes (set_echo(true), the client's character mode),
//   it echoes, edits in place with ANSI cursor controls (backspace and DEL,
//   ^U, ^W, ^K, ^A/Home, ^E/End, left and right, Delete, up and down through
//   the last lines entered, ^R to redraw), and erases the prompt and the
//   partial line before output, drawing them again after it;
// - otherwise (the client echoes and edits: line mode, or a netcat that
//   never negotiated) it shows nothing and only collects lines; keys that
//   move the cursor are dropped.
// set_hidden(true) is for passwords: nothing typed is shown, not even the
// line end, and the line is not kept in the history.
class LineEditor {
public:
    explicit LineEditor(std::size_t line_capacity = 255, std::size_t history_size = 20);

    void set_echo(bool on) { changed(echo_, on); }
    void set_hidden(bool on) { changed(hidden_, on); }
    // The terminal's width in columns (NAWS); 0 while unknown: 80 is assumed.
    void set_width(unsigned columns) { changed(width_, columns); }
    unsigned width() const;

    void feed(uint8_t byte, EditorOutput& out);
    void erase_char(EditorOutput& out);  // also IAC EC
    void erase_line(EditorOutput& out);  // also IAC EL

    // Output text (network form, lines ended by CR LF) that is about to be
    // written. False when it can go out as it is (nothing typed on the row,
    // nothing to wrap): the common case, which shared buffers rely on. True
    // when `screen` (appended to) holds what to write instead: the prompt and
    // the partial line erased, the text wrapped at the width, the prompt and
    // the line drawn again with the cursor where it was.
    bool output(std::string_view text, std::string& screen);
    // Whether output() would write `text` as word_wrap() gives it from the
    // row's start and leave no prompt: whole lines, and nothing of a prompt
    // or a typed line on the row. Every screen in that state at one width
    // shows such text the same, so the bytes made for one serve them all,
    // with shown_plain_lines() in place of output().
    bool takes_plain_lines(std::string_view text) const;
    void shown_plain_lines();

    const std::string& line() const { return line_; }
    std::size_t cursor() const { return cursor_; }
    // The output written since its last line end: the prompt, as a rule.
    const std::string& prompt() const { return prompt_; }
    // The lines entered, oldest first; kept only while the editor shows what
    // is typed, as up and down are the editor's keys only then.
    const std::vector<std::string>& history() const;

private:
    struct Place {
        std::size_t row = 0, column = 0;
    };
    struct Layout {
        std::string bytes;  // prompt (unless skipped) and line, with the row breaks
        Place cursor, end;
    };

    template <typename T>
    void changed(T& field, T value) {
        if (field != value) end_known_ = false;
        field = value;
    }
    bool shows() const { return echo_ && !hidden_; }
    // Where the prompt and the line end: remembered while typing goes on at
    // the end, so that a key costs no walk over the whole line.
    Place end_place();
    void csi_key(uint8_t final, EditorOutput& out);
    void control(uint8_t b, EditorOutput& out);
    void text_byte(uint8_t b, EditorOutput& out);
    void flush_partial(EditorOutput& out);
    void insert(std::string_view character, EditorOutput& out);
    void end_line(EditorOutput& out);

    void move_to(std::size_t position, EditorOutput& out);
    void erase_before(std::size_t from, EditorOutput& out);
    void delete_after(std::size_t to, EditorOutput& out);
    void replace_line(std::string text, EditorOutput& out);
    void history_step(int direction, EditorOutput& out);

    // Where the prompt and the line stand on the screen, as they are drawn:
    // a row that is full is ended at once, so that every terminal agrees.
    // With emit_line false only the places are worked out.
    Layout layout(bool with_prompt, bool emit_line = true) const;
    void erase_area(std::string& screen);
    void draw(bool with_prompt, std::string& screen);
    void refresh(EditorOutput& out);
    bool area_empty() const { return prompt_.empty() && (line_.empty() || !shows()); }

    uint32_t capacity_;
    uint32_t history_size_;
    bool echo_ = false;
    bool hidden_ = false;
    unsigned width_ = 0;

    std::string line_;
    std::size_t cursor_ = 0;  // byte offset in line_, at a character boundary
    bool cut_ = false;        // something typed did not fit in line_
    std::string prompt_;
    std::size_t screen_row_ = 0;
    Place end_;               // end_place(), while end_known_
    bool end_known_ = false;  // the cursor's row on the screen, counted from the prompt's
    // A UTF-8 character begun, not yet whole: at most a lead and two of its three more bytes.
    std::array<char, 3> partial_{};
    uint8_t partial_size_ = 0;
    uint8_t partial_need_ = 0;
    std::string_view partial() const { return {partial_.data(), partial_size_}; }
    void drop_partial() { partial_size_ = partial_need_ = 0; }
    bool after_cr_ = false;
    InputEscapes escapes_;

    // Made at the first line kept: a client that edits its own line (line
    // mode, nc) never has one.
    struct History {
        std::vector<std::string> lines;
        std::size_t pos = 0;  // lines.size(): the line being typed
        std::string typed;    // the line being typed, while the history is shown
    };
    std::unique_ptr<History> history_;
};

}  // namespace wg
