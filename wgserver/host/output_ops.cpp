// Formatting into the output buffer, sending it, the console and host_fatal.
// Every text a module formats is checked against its typed arguments; a
// mismatch shows a visible marker instead, and a console warning.
#include "wgserver/host/host_core.h"

#include <span>

#include "wgserver/text/safe_format.h"

namespace wg {

namespace {

// Formats text from typed arguments and delivers it to the output buffer, the console or the fatal
// exit. The *_args methods wrap the raw pointer and count in a span, where a null pointer or a
// count of zero or less means no arguments, and run safe_format() on it. Printed text and messages
// then pass through append_output(), which warns under the caller's name when text is cut or
// dropped. send_output() later hands the collected text to the front end for one channel.
std::span<const HostArg> arg_span(const HostArg* args, int count) {
    if (args == nullptr || count <= 0) return {};
    return {args, static_cast<std::size_t>(count)};
}

// A negative count is shown as 0, in line with arg_span(): -2 gives "0 arguments", 1 gives "1
// argument".
std::string count_text(int count) {
    return std::to_string(count < 0 ? 0 : count) + (count == 1 ? " argument" : " arguments");
}

}  // namespace

OutputBuffer::Appended Host::append_output(std::string_view text, std::string_view who) {
    const OutputBuffer::Appended appended = output_.append(text);
    switch (appended) {
    case OutputBuffer::Appended::Whole:
        break;
    case OutputBuffer::Appended::Cut:
        warn(std::string(who) + ": the output buffer is full; the text was cut at its end");
        break;
    case OutputBuffer::Appended::Refused:
        warn(std::string(who) + ": the output pointers name no usable buffer; the text was dropped");
        break;
    }
    return appended;
}

void Host::send_output(int16_t channel) {
    if (!sessions_.active(channel)) {
        warn("host_send_output: channel " + std::to_string(channel) + " has no session; nothing was sent");
        return;
    }
    // Nothing here empties the buffer after sending. With unusable pointers text() is empty, and
    // the front end is still called with that empty text.
    frontend_.text(channel, output_.text());
}

void Host::print_args(const char* format, const HostArg* args, int count) {
    const std::string_view text = format != nullptr ? format : "";
    std::string out;
    if (!safe_format(text, arg_span(args, count), out)) {
        warn("host_print: the conversions of \"" + std::string(text) + "\" do not match its " + count_text(count));
        // The assignment replaces whatever safe_format() left in out, so no half-formatted text is
        // printed.
        out = "[print: bad conversions]";
    }
    append_output(out, "host_print");
}

void Host::format_message_args(int16_t number, const HostArg* args, int count) {
    const std::string name = "message " + std::to_string(number);
    const HostMessageFile* file = messages_.selected();
    // Without a selected file the entry is null too, so the single test below covers both cases;
    // the branches inside it only choose the warning.
    const MessageEntry* entry = file != nullptr ? file->file.find(number) : nullptr;
    if (entry == nullptr || entry->kind != MessageEntry::Kind::Text) {
        if (file == nullptr) {
            warn(name + ": no message file is selected");
        } else if (entry == nullptr) {
            warn(name + ": missing from " + file->file.file_name());
        } else {
            warn(name + " (" + entry->name + ") of " + file->file.file_name() + " is an option, not a text");
        }
        // An option asked for as a message gets this marker too, for example "[message 12:
        // missing]".
        append_output("[" + name + ": missing]", "host_format_message");
        return;
    }
    std::string out;
    if (!safe_format(entry->text, arg_span(args, count), out)) {
        warn(name + " (" + entry->name + ") of " + file->file.file_name() + ": its conversions do not match the " +
             count_text(count) + " given");
        append_output("[" + name + ": bad conversions]", "host_format_message");
        return;
    }
    if (!frontend_.carries_messages()) {
        append_output(out, "host_format_message");
        return;
    }
    // Take start and offset before appending, since the append moves position. With "abc" already
    // in the buffer the offset is 3, which is where the new text will begin.
    const char* start = output_.pointers()->start;
    const std::size_t offset = output_.text().size();
    // Only text that went in whole is recorded and reported; after a cut or a refusal the buffer
    // would not hold `out` at that offset.
    if (append_output(out, "host_format_message") == OutputBuffer::Appended::Whole)
        frontend_.formatted(formatted_.add(start, offset, number, entry->name, arg_span(args, count), out));
}

void Host::console_status_args(const char* title, const char* format, const HostArg* args, int count) {
    const std::string_view text = format != nullptr ? format : "";
    std::string out;
    if (!safe_format(text, arg_span(args, count), out)) {
        warn("host_console_status: the conversions of \"" + std::string(text) + "\" do not match its " +
             count_text(count));
        out = "[console: bad conversions]";
    }
    frontend_.console(title != nullptr ? title : "", out);
}

void Host::fatal_args(const char* format, const HostArg* args, int count) {
    const std::string_view text = format != nullptr ? format : "";
    std::string out;
    if (!safe_format(text, arg_span(args, count), out)) {
        warn("host_fatal: the conversions of \"" + std::string(text) + "\" do not match its " + count_text(count));
        // The raw format follows the marker, so the reason for the stop can still be read.
        out = "[fatal: bad conversions] " + std::string(text);
    }
    frontend_.fatal(out);
    // The front end must get the text first, as the exit comes right after it.
    exit_now(3);
}

}  // namespace wg
