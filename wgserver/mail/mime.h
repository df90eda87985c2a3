// MIME coding for the mail store: header texts made one line and written as
// quoted strings or RFC 2047 encoded words, bodies as quoted-printable when
// their lines are too long, and the way back for reading stored mail.
#pragma once

#include <string>
#include <string_view>

namespace wg {

// A header text on one line: CR, LF and the other control bytes become blanks.
std::string one_line(std::string_view text);

std::string base64(std::string_view bytes);
std::string unbase64(std::string_view text);  // skips what is not base64

// RFC 2047 encoded words for a text with bytes outside printable ASCII; each
// word stays under 75 characters and splits no UTF-8 sequence, and the words
// go on folded lines.
std::string encoded_words(std::string_view text);
// Decodes the B-encoded words written by encoded_words (others stay as they are).
std::string decode_words(std::string_view value);

// A text as a phrase (a display name or a subject): as it is when it is plain
// ASCII that no reader could take for an encoded word, else encoded; with
// `quoted`, plain text goes in a quoted string.
std::string header_phrase(std::string_view text, bool quoted);

// Quoted-printable (RFC 2045) for LF-ended lines, and back.
std::string quoted_printable(std::string_view lines);
std::string unquoted_printable(std::string_view text);

}  // namespace wg
