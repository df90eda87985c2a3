// Script mode: runs the host on a virtual clock from a script and prints the
// transcript of what happens.
#include "wgserver/script/script_runner.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <system_error>

#include "wgserver/text/ascii.h"

namespace wg {

namespace {

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }

// A cursor over a command line's words.
class Words {
public:
    explicit Words(std::string_view line) : rest_(line) {}

    // Skips leading blanks, then cuts off the next word. At the end of the line it returns an
    // empty view, which callers treat as a missing argument.
    std::string_view next() {
        skip_blanks();
        std::size_t n = 0;
        while (n < rest_.size() && !is_blank_char(rest_[n])) ++n;
        const std::string_view word = rest_.substr(0, n);
        rest_.remove_prefix(n);
        return word;
    }
    // What follows the one blank after the last word taken (empty if none).
    std::string_view after_one_blank() const {
        // Drops one blank only, so free text keeps any further leading blanks: after the channel
        // is taken from "type 3  hi", the rest is "  hi" and the result is " hi". The cursor does
        // not move.
        return !rest_.empty() && is_blank_char(rest_[0]) ? rest_.substr(1) : rest_;
    }
    // Consumes the blanks it skips, so calling it before after_one_blank() would lose leading
    // blanks of the text.
    bool done() {
        skip_blanks();
        return rest_.empty();
    }

private:
    void skip_blanks() {
        while (!rest_.empty() && is_blank_char(rest_[0])) rest_.remove_prefix(1);
    }
    std::string_view rest_;
};

// Flags as scripts write them: hex digits, 0x before them or not.
std::optional<uint32_t> parse_flags(std::string_view text) {
    // The prefix goes only when something follows it: "0x1F" becomes "1F", while a bare "0x"
    // reaches the parser whole.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    return parse_hex32(text);
}

std::string quote_text(std::string_view text) { return "\"" + escape_field(text) + "\""; }

// A file name of the working directory itself: no folder, no "..".
bool plain_file_name(std::string_view name) {
    // Names that pass stay directly inside the working directory, which keeps `file`, `remove` and
    // `show` from reaching other folders. An empty name, meaning a missing argument, fails too.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string without_cr(std::string_view line) {
    // Removes a single CR, so a script saved with CRLF line ends gives the same commands as one
    // with LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

// One below the host's size, so an id of exactly HOST_USER_ID_SIZE characters is already refused.
constexpr std::size_t MAX_USER_ID = HOST_USER_ID_SIZE - 1;
constexpr std::size_t MAX_CHAT_NAME = sizeof(ModuleRecord::name) - 1;

}  // namespace

// The transcript keeps a reference to clock_, so clock_ must stay declared before transcript_ in
// the class; members are initialised in declaration order, whatever the order here.
ScriptRunner::ScriptRunner(std::string script_name, std::vector<std::string> lines, std::filesystem::path module_path,
                           unsigned seed)
    : script_name_(std::move(script_name)),
      lines_(std::move(lines)),
      module_path_(std::move(module_path)),
      seed_(seed),
      transcript_(clock_, stdout) {}

// Members are destroyed in reverse order of declaration, so host_ goes before the config_,
// transcript_ and clock_ that were passed to its constructor.
ScriptRunner::~ScriptRunner() = default;

// Dereferences host_ unchecked: a command must call after_start() before using it.
Host& ScriptRunner::host() { return *host_; }

int ScriptRunner::run() {
    std::size_t index = 0;
    try {
        while (index < lines_.size()) {
            // False comes only from `stop`, which has already stopped the host, so the stop()
            // after the loop is for scripts that simply run out of lines.
            if (!execute(index)) return 0;
            ++index;
        }
        if (host_) host_->stop();
    } catch (const Error& error) {
        // Flushed first so that the transcript up to the failing line comes out ahead of the error
        // message. `index` is zero-based, hence the + 1 for the reported line.
        transcript_.flush();
        std::cerr << script_name_ << ":" << index + 1 << ": " << error.what << '\n';
        return 2;
    }
    return 0;
}

// Turns a word into a channel number below the channel count, or throws. With 4 channels, 0 to 3
// pass and 4 is refused. `with_session` also demands an active session and dereferences host_, so
// callers run after_start() first.
int16_t ScriptRunner::channel(std::string_view word, bool with_session) {
    if (word.empty()) throw Error{"a channel number is missing"};
    const std::optional<long long> number = parse_signed_decimal(word);
    if (!number) throw Error{"expected a channel number, found " + quote_text(word)};
    const int16_t channels = host_ ? host_->sessions().count() : config_.channels;
    if (*number < 0 || *number >= channels) {
        throw Error{"channel " + std::string(word) + " is outside 0 to " + std::to_string(channels - 1)};
    }
    const auto ch = static_cast<int16_t>(*number);
    if (with_session && !host_->sessions().active(ch)) throw Error{"channel " + std::to_string(ch) + " has no session"};
    return ch;
}

// Moves the clock to `second`, stopping at each timer on the way. From second 5 to 15 with timers
// due at 7 and 15, the clock is set to 7, then 15, and both run, since a timer due exactly at the
// target is included. The next due time is asked for anew on each pass, so timers armed by other
// timers are seen. A stopped host runs no more of them, but the clock still reaches the target.
void ScriptRunner::advance_to(int64_t second) {
    // Each timer runs at its own due second; timers that fall due while
    // others run (0 seconds) run in the same pass.
    while (const std::optional<int64_t> due = host_->next_timer_due()) {
        if (*due > second || host_->stopped()) break;
        clock_.set(*due);
        host_->run_due_timers();
    }
    clock_.set(second);
}

// Writes the script lines between this one and the next "end" line to a file. Those lines are data
// and are never executed as commands. `index` changes only on success, so an error is reported at
// the `file` line itself.
void ScriptRunner::write_file(std::size_t& index, std::string_view arguments) {
    Words words(arguments);
    const std::string_view name = words.next();
    if (!plain_file_name(name)) throw Error{"file: expected a file name without \"/\", found " + quote_text(name)};
    bool crlf = false;
    bool noeol = false;
    while (!words.done()) {
        const std::string_view option = words.next();
        if (option == "crlf")
            crlf = true;
        else if (option == "noeol")
            noeol = true;
        else
            throw Error{"file: unknown option " + quote_text(option) + " (crlf or noeol)"};
    }
    // The closing line is looked for before anything is opened, so a block without "end" leaves an
    // existing file untouched. The match is exact: " end" with a leading blank is content.
    std::size_t end = index + 1;
    while (end < lines_.size() && without_cr(lines_[end]) != "end") ++end;
    if (end == lines_.size()) throw Error{"file " + std::string(name) + " has no \"end\" line"};

    std::string content;
    for (std::size_t i = index + 1; i < end; ++i) {
        content += lines_[i];
        // With noeol only the last line loses its line end: lines a and b with both options give
        // "a\r\nb". An empty block skips the loop and writes an empty file.
        if (noeol && i + 1 == end) break;
        content += crlf ? "\r\n" : "\n";
    }
    std::ofstream out(std::string(name), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    // Checked after close(), so a failure to open, to write or to flush the last bytes is caught
    // by this one test.
    if (!out) throw Error{"file " + std::string(name) + ": cannot write it in the working directory"};
    // Leaves the index on the "end" line; run() then steps past it to the next command.
    index = end;
}

// One line of the script as its command sees it: the command word, a cursor
// over the words after it, and the line's index (a command that reads lines
// of its own moves it past them).
struct ScriptRunner::Line {
    // Like `words`, a view into the text held by execute(), valid only while that command runs.
    std::string_view command;
    Words words;
    // A reference to run()'s own counter, which is how `file` skips the lines it has read.
    std::size_t& index;

    void no_more() {
        if (!words.done()) throw Error{std::string(command) + ": too many arguments"};
    }
};

// host_ is null until `start` creates it, and so serves as the started flag. Settings are refused
// afterwards because config_ has by then been handed to the host.
void ScriptRunner::before_start(const Line& line) const {
    if (host_) throw Error{std::string(line.command) + " must come before start"};
}

void ScriptRunner::after_start(const Line& line) const {
    if (!host_) throw Error{std::string(line.command) + " must come after start"};
}

bool ScriptRunner::execute(std::size_t& index) {
    // Must outlive `line`, whose command and words are views into this string.
    const std::string text = without_cr(lines_[index]);
    Line line{{}, Words(text), index};
    // Blank lines do nothing. Past this test next() returns at least one character, which
    // command[0] below relies on.
    if (line.words.done()) return true;
    line.command = line.words.next();
    if (line.command[0] == '#') return true;

    struct Command {
        std::string_view name;
        bool (ScriptRunner::*run)(Line&);
    };
    // `wait` and `at` share one routine, which tells them apart by the command word. A new command
    // needs a row here as well as its method.
    static constexpr Command commands[] = {
        {"file", &ScriptRunner::file_command},
        {"remove", &ScriptRunner::remove_command},
        {"show", &ScriptRunner::show_command},
        {"channels", &ScriptRunner::channels_command},
        {"apps", &ScriptRunner::apps_command},
        {"chatname", &ScriptRunner::chatname_command},
        {"clientprefix", &ScriptRunner::clientprefix_command},
        {"start", &ScriptRunner::start_command},
        {"logon", &ScriptRunner::logon_command},
        {"place", &ScriptRunner::place_command},
        {"type", &ScriptRunner::type_command},
        {"talk", &ScriptRunner::talk_command},
        {"client", &ScriptRunner::client_command},
        {"wait", &ScriptRunner::wait_command},
        {"at", &ScriptRunner::wait_command},
        {"pending", &ScriptRunner::pending_command},
        {"logoff", &ScriptRunner::logoff_command},
        {"stop", &ScriptRunner::stop_command},
    };
    for (const Command& command : commands)
        if (command.name == line.command) return (this->*command.run)(line);
    throw Error{"unknown command " + quote_text(line.command)};
}

bool ScriptRunner::file_command(Line& line) {
    // Passes on the rest of the line, which write_file splits into words again to get the name and
    // options.
    write_file(line.index, line.words.after_one_blank());
    return true;
}

bool ScriptRunner::remove_command(Line& line) {
    const std::string name(line.words.next());
    line.no_more();
    if (!plain_file_name(name)) throw Error{"remove: expected a file name without \"/\", found " + quote_text(name)};
    // The error is dropped, so removing a file that does not exist is no script error.
    std::error_code ignored;
    std::filesystem::remove(name, ignored);
    return true;
}

bool ScriptRunner::show_command(Line& line) {
    const std::string name(line.words.next());
    line.no_more();
    if (!plain_file_name(name)) throw Error{"show: expected a file name without \"/\", found " + quote_text(name)};
    std::ifstream in(name, std::ios::binary);
    // Opening a directory as a stream can succeed on Linux, so it is tested separately and
    // reported like a missing file.
    if (!in || std::filesystem::is_directory(name)) {
        transcript_.no_file(name);
    } else {
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        transcript_.file(name, content);
    }
    return true;
}

bool ScriptRunner::channels_command(Line& line) {
    before_start(line);
    const std::string_view word = line.words.next();
    line.no_more();
    const std::optional<long long> count = parse_signed_decimal(word);
    // The upper limit is that of int16_t, the type channel numbers have throughout, so the cast
    // below cannot change the value.
    if (!count || *count < 1 || *count > std::numeric_limits<int16_t>::max()) {
        throw Error{"channels: expected a number from 1 to 32767, found " + quote_text(word)};
    }
    config_.channels = static_cast<int16_t>(*count);
    return true;
}

bool ScriptRunner::apps_command(Line& line) {
    before_start(line);
    // Each `apps` line replaces the whole list instead of adding to it; one without names leaves
    // it empty.
    config_.apps.clear();
    while (!line.words.done()) {
        const std::string_view name = line.words.next();
        if (name.size() > ClientApps::MAX_NAME) {
            throw Error{"apps: the application name " + quote_text(name) + " is longer than " +
                        std::to_string(ClientApps::MAX_NAME) + " characters"};
        }
        // Tested before the name is added, so exactly MAX_APPS entries are accepted and the next
        // one is refused.
        if (config_.apps.size() == ClientApps::MAX_APPS) {
            throw Error{"apps: more than " + std::to_string(ClientApps::MAX_APPS) + " entries"};
        }
        config_.apps.emplace_back(name);
    }
    return true;
}

bool ScriptRunner::chatname_command(Line& line) {
    before_start(line);
    // Blanks inside the name and extra ones before it are kept, while trailing ones are trimmed
    // below: "chatname  Main Hall " gives " Main Hall". The length is checked after trimming.
    std::string_view name = line.words.after_one_blank();
    while (!name.empty() && is_blank_char(name.back())) name.remove_suffix(1);
    if (name.empty() || name.size() > MAX_CHAT_NAME) {
        throw Error{"chatname: expected a name of 1 to " + std::to_string(MAX_CHAT_NAME) + " characters"};
    }
    config_.chat_name = std::string(name);
    return true;
}

bool ScriptRunner::clientprefix_command(Line& line) {
    before_start(line);
    // Taken verbatim, trailing blanks included. Without any text the prefix becomes empty.
    config_.client_prefix = std::string(line.words.after_one_blank());
    return true;
}

bool ScriptRunner::start_command(Line& line) {
    before_start(line);
    line.no_more();
    host_ = std::make_unique<Host>(config_, transcript_, clock_);
    // From here on host_ is set, so a second `start` and the configuration commands are refused.
    host_->set_exit_cleanup(exit_cleanup_);
    // Cleanup and seed both come before start(): the host may exit during it on a configuration
    // error, and rand() must already follow the seed for a run to be repeatable.
    std::srand(seed_);
    host_->start(module_path_);
    return true;
}

bool ScriptRunner::logon_command(Line& line) {
    after_start(line);
    // No session is required here, since this command creates it; the next line refuses a channel
    // that already has one.
    const int16_t ch = channel(line.words.next(), false);
    if (host().sessions().active(ch)) throw Error{"channel " + std::to_string(ch) + " already has a session"};
    const std::string_view user = line.words.next();
    if (user.empty()) throw Error{"logon: a user id is missing"};
    if (user.size() > MAX_USER_ID) {
        throw Error{"logon: the user id " + quote_text(user) + " is longer than " + std::to_string(MAX_USER_ID) +
                    " characters"};
    }
    for (const char c : user) {
        const auto byte = static_cast<unsigned char>(c);
        // Only printable ASCII without the space passes. The cast to unsigned char matters where
        // char is signed, as bytes from 0x80 up would otherwise compare as negative.
        if (byte < 0x21 || byte > 0x7E) {
            throw Error{"logon: the user id " + quote_text(user) + " holds a byte outside 0x21 to 0x7E"};
        }
    }
    SessionOptions options;
    // Flags apply from left to right. Named ones are added to the set, whereas flags= replaces
    // everything gathered so far: "op flags=0x0 cs" ends with HOST_FLAG_CLIENT alone.
    while (!line.words.done()) {
        const std::string_view flag = line.words.next();
        if (flag == "op")
            options.flags |= HOST_FLAG_OPERATOR;
        else if (flag == "sysop")
            options.flags |= HOST_FLAG_SYSOP;
        else if (flag == "cs")
            options.flags |= HOST_FLAG_CLIENT;
        else if (flag == "hi")
            options.flags |= HOST_FLAG_HIDDEN;
        else if (flag == "noaccess")
            options.access = false;
        else if (flag == "busy")
            options.busy = true;
        else if (flag.substr(0, 6) == "flags=") {
            const std::optional<uint32_t> value = parse_flags(flag.substr(6));
            if (!value) throw Error{"logon: expected flags=0xHEX, found " + quote_text(flag)};
            options.flags = *value;
        } else {
            throw Error{"logon: unknown flag " + quote_text(flag) +
                        " (op, sysop, cs, hi, flags=0xHEX, noaccess, busy)"};
        }
    }
    host().logon(ch, user, options);
    return true;
}

bool ScriptRunner::place_command(Line& line) {
    after_start(line);
    const int16_t ch = channel(line.words.next(), true);
    // Both words are read and surplus ones refused before either is interpreted, so nothing is
    // placed until the whole line has been checked.
    const std::string_view where = line.words.next();
    const std::string_view substate_word = line.words.next();
    line.no_more();
    int16_t number;
    if (where == "menu") {
        number = MENU_MODULE;
    } else if (where == "chat") {
        number = TELECONFERENCE_MODULE;
    } else if (where == "auction") {
        // A negative number is the host's answer when no auction module is registered.
        number = host().auction_module();
        if (number < 0) throw Error{"place: no auction module is registered"};
    } else if (const std::optional<long long> n = parse_signed_decimal(where);
               n && *n >= 0 && *n < host().module_count()) {
        number = static_cast<int16_t>(*n);
    } else {
        throw Error{"place: expected chat, menu, auction or a module number, found " + quote_text(where)};
    }
    const std::optional<long long> substate = parse_signed_decimal(substate_word);
    // The range is checked on the wide value, because the cast to int16_t below would silently
    // turn 40000 into a different sub-state.
    if (!substate || *substate < std::numeric_limits<int16_t>::min() ||
        *substate > std::numeric_limits<int16_t>::max()) {
        throw Error{"place: expected a sub-state from -32768 to 32767, found " + quote_text(substate_word)};
    }
    host().place(ch, number, static_cast<int16_t>(*substate));
    return true;
}

bool ScriptRunner::type_command(Line& line) {
    after_start(line);
    const int16_t ch = channel(line.words.next(), true);
    // The text goes on with its blanks intact, and `type 3` alone sends an empty line.
    host().type(ch, line.words.after_one_blank());
    return true;
}

bool ScriptRunner::talk_command(Line& line) {
    after_start(line);
    const int16_t ch = channel(line.words.next(), true);
    // The message below always uses entry 0, so the table must hold at least one.
    if (host().client_apps().count() == 0) throw Error{"talk: the application table has no entry"};
    host().client_message(ch, 0, "sau:talk", line.words.after_one_blank());
    return true;
}

bool ScriptRunner::client_command(Line& line) {
    after_start(line);
    const int16_t ch = channel(line.words.next(), true);
    const std::string_view app = line.words.next();
    const std::string_view kind = line.words.next();
    if (app.empty() || kind.empty()) throw Error{"client: expected CH APP KIND TEXT"};
    // The host takes the application as a table index, so the name is looked up first and an
    // unknown one ends the script with an error.
    const std::optional<std::size_t> entry = host().client_apps().find(app);
    if (!entry) throw Error{"client: no application entry is named " + quote_text(app)};
    host().client_message(ch, *entry, kind, line.words.after_one_blank());
    return true;
}

bool ScriptRunner::wait_command(Line& line) {
    after_start(line);
    const std::string_view word = line.words.next();
    line.no_more();
    const std::optional<long long> n = parse_signed_decimal(word);
    if (!n || *n < 0)
        throw Error{std::string(line.command) + ": expected a number of seconds, found " + quote_text(word)};
    // `at` may name the current second, which still runs timers already due; only an earlier one
    // is an error, as the clock never goes back.
    if (line.command == "at" && *n < clock_.now()) {
        throw Error{"at " + std::to_string(*n) + " is before now (second " + std::to_string(clock_.now()) + ")"};
    }
    // `wait` counts from now and `at` is absolute: at second 10, "wait 5" and "at 15" both lead to
    // second 15.
    advance_to(line.command == "at" ? *n : clock_.now() + *n);
    return true;
}

bool ScriptRunner::pending_command(Line& line) {
    after_start(line);
    line.no_more();
    transcript_.pending(host().pending_timers());
    return true;
}

bool ScriptRunner::logoff_command(Line& line) {
    after_start(line);
    // Requires an active session, so logging off the same channel twice in a row is a script
    // error.
    const int16_t ch = channel(line.words.next(), true);
    line.no_more();
    host().logoff(ch);
    return true;
}

bool ScriptRunner::stop_command(Line& line) {
    line.no_more();
    // Allowed before `start` too, when there is no host to stop. Returning false makes run()
    // finish with status 0 and ignore the lines that follow.
    if (host_) host_->stop();
    return false;
}

}  // namespace wg
