// `wgserver user ...`: manages the user file from the command line.
#include "wgserver/accounts/user_command.h"

#include "wgserver/accounts/account_ban.h"
#include "wgserver/accounts/accounts.h"
#include "wgserver/accounts/new_account_rules.h"
#include "wgserver/accounts/secrets.h"

#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace wg {

namespace {

// Runs one `wgserver user` command from start to end: the arguments are sorted into a command,
// options and names, checked, and only then is the user file opened as an AccountStore. A command
// then prints the list or makes its change through the store, with results on `out`, complaints on
// `err` and the exit status as return value. New passwords come from fd 0 through
// read_new_password, which uses EchoOff and read_line when a person types them. EchoOff shares the
// saved terminal settings with a signal handler through two globals, so just one EchoOff may exist
// at a time.
constexpr int EXIT_OK = 0;
constexpr int EXIT_FAIL = 1;
constexpr int EXIT_USAGE = 2;

constexpr const char* USAGE_TEXT =
    "usage: wgserver user add NAME [--operator] [--no-access] [--must-change]\n"
    "       wgserver user remove NAME\n"
    "       wgserver user passwd NAME [--must-change]\n"
    "       wgserver user list\n"
    "       wgserver user op NAME\n"
    "       wgserver user deop NAME\n"
    "       wgserver user unban NAME\n"
    "       wgserver user rename NAME NEW_NAME\n"
    "Passwords are asked on the terminal, or read as one line from standard input.\n";

// The terminal's settings while echo is off, restored on a signal too.
struct termios g_saved_termios;
// Tells the handler whether g_saved_termios has to be put back. A handler may interrupt the code
// at any point, hence volatile sig_atomic_t.
volatile sig_atomic_t g_echo_off = 0;

// Puts the terminal back, then lets the signal take its default action, so the process still ends
// by that signal and its parent sees so. Without the reset to SIG_DFL the raise would lead back
// into this handler.
extern "C" void restore_and_reraise(int sig) {
    if (g_echo_off) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_termios);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Echo is off for the lifetime of the object. A second one inside the first would save the quiet
// settings over the real ones, and the terminal would stay silent afterwards.
class EchoOff {
public:
    EchoOff() {
        // Without terminal settings to save, nothing is changed, and active_ stays false so that
        // the destructor restores nothing either.
        if (::tcgetattr(STDIN_FILENO, &g_saved_termios) != 0) return;
        struct termios quiet = g_saved_termios;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHOE | ECHOK));
        // ECHONL still echoes the Enter key, so the next message begins on a new line.
        quiet.c_lflag |= ECHONL;
        old_int_ = std::signal(SIGINT, restore_and_reraise);
        old_term_ = std::signal(SIGTERM, restore_and_reraise);
        old_hup_ = std::signal(SIGHUP, restore_and_reraise);
        // Set before the settings change: a signal between the two lines merely restores settings
        // that are still in force. Set afterwards, a signal in the gap would leave the shell
        // without echo.
        g_echo_off = 1;
        if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) g_echo_off = 0;
        // Set even when tcsetattr failed, because the three signal handlers were replaced by then
        // and must be put back.
        active_ = true;
    }
    ~EchoOff() {
        if (!active_) return;
        // The terminal goes first and the handlers last, so a signal in between still finds the
        // handler and restores the settings. TCSAFLUSH also drops input typed but not read.
        if (g_echo_off) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_termios);
        g_echo_off = 0;
        std::signal(SIGINT, old_int_);
        std::signal(SIGTERM, old_term_);
        std::signal(SIGHUP, old_hup_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool active_ = false;
    void (*old_int_)(int) = SIG_DFL;
    void (*old_term_)(int) = SIG_DFL;
    void (*old_hup_)(int) = SIG_DFL;
};

// One line from fd 0, byte by byte (no stdio buffer keeps a copy), into a
// string whose capacity is reserved once so no reallocation leaves copies.
enum class ReadResult { Ok, Eof, TooLong, Error };

// Leaves `line` empty on each result but Ok, so callers have nothing to wipe after a failure. An
// empty line counts as Ok; whether it will do as a password is for the caller to judge.
ReadResult read_line(std::string& line) {
    constexpr std::size_t max_length = ACCOUNT_PASSWORD_MAX;
    wipe(line);
    line.reserve(max_length + 1);
    bool any = false, too_long = false;
    while (true) {
        char c;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            wipe(line);
            return ReadResult::Error;
        }
        if (n == 0) {
            // Input that ends without a newline still counts as a line; Eof means that not one
            // byte came.
            if (!any) return ReadResult::Eof;
            break;
        }
        any = true;
        if (c == '\n') break;
        // One character more than the maximum is kept, as room for the '\r' of a CRLF line end: a
        // password of exactly max_length characters plus '\r' fits and passes once the '\r' is
        // dropped. Beyond that the rest of the line is read but not stored, so the string never
        // outgrows its reservation and the next read starts on a fresh line.
        if (line.size() < max_length + 1)
            line += c;
        else
            too_long = true;
        c = 0;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (too_long || line.size() > max_length) {
        wipe(line);
        return ReadResult::TooLong;
    }
    return ReadResult::Ok;
}

// Reads a new password for user_id; false with a message in err on failure.
bool read_new_password(std::string_view user_id, std::string& password, std::ostream& err) {
    bool tty = ::isatty(STDIN_FILENO) == 1;
    auto read_one = [&](const char* prompt, std::string& into) {
        ReadResult r;
        if (tty) {
            err << prompt << user_id << ": " << std::flush;
            // Made after the prompt and destroyed at the end of this block, so echo is back before
            // the switch below prints any error.
            EchoOff quiet;
            r = read_line(into);
        } else {
            r = read_line(into);
        }
        switch (r) {
        case ReadResult::Ok:
            return true;
        case ReadResult::Eof:
            err << "wgserver user: no password given on standard input\n";
            return false;
        case ReadResult::TooLong:
            err << "wgserver user: the password is longer than " << ACCOUNT_PASSWORD_MAX << " characters\n";
            return false;
        case ReadResult::Error:
            err << "wgserver user: cannot read the password\n";
            return false;
        }
        return false;
    };
    if (!read_one("New password for ", password)) return false;
    // Judged before the second prompt, so nobody types an unsuitable password twice.
    if (const char* why = new_password_problem(password)) {
        wipe(password);
        err << "wgserver user: the password will not do: " << why << "\n";
        return false;
    }
    // A typing mistake goes unseen without echo, hence the second entry; piped input needs just
    // one line.
    if (tty) {
        std::string again;
        bool ok = read_one("Again, the new password for ", again);
        bool same = ok && again == password;
        // Wiped before the results are looked at, so both the failure and the success path are
        // covered.
        wipe(again);
        if (!ok) {
            wipe(password);
            return false;
        }
        if (!same) {
            wipe(password);
            err << "wgserver user: the two passwords differ; nothing changed\n";
            return false;
        }
    }
    return true;
}

// Joins the words with ", ", for example "operator, access, must change password". Either "access"
// or "no access" is always there, so the text is never empty.
std::string rights_text(const Account& a) {
    std::string r;
    auto add = [&](const std::string& word) {
        if (!r.empty()) r += ", ";
        r += word;
    };
    if (a.is_operator()) add("operator");
    add(a.table_access ? "access" : "no access");
    if (a.must_change_password) add("must change password");
    if (a.is_locked()) add("locked");
    // Rounded up to the minute, so the time shown is not before the ban's end: 12:00:30 becomes
    // 12:01.
    if (auto until = banned_until(a, WallClock::now()))
        add("banned until " + utc_minute_text(std::chrono::ceil<std::chrono::minutes>(*until)));
    // Bits besides the operator's have no word here, so the whole flags value is shown in hex when
    // one of them is set.
    uint32_t other = a.flags & ~ACCOUNT_FLAG_OPERATOR;
    if (other != 0) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "flags %08X", static_cast<unsigned>(a.flags));
        add(buf);
    }
    return r;
}

}  // namespace

int run_user_command(int argc, char** argv, const std::filesystem::path& user_file, const UserCommandHooks& hooks) {
    return run_user_command(argc, argv, user_file, std::cout, std::cerr, hooks);
}

int run_user_command(int argc, char** argv, const std::filesystem::path& user_file, std::ostream& out,
                     std::ostream& err, const UserCommandHooks& hooks) {
    std::vector<std::string_view> args(argv, argv + argc);
    // Reduces both accepted forms to the same list: "wgserver user list" loses its first word here
    // and "user" on the next line, leaving "list".
    if (args.size() >= 2 && args[0] != "user" && args[1] == "user") args.erase(args.begin());
    if (!args.empty() && args[0] == "user") args.erase(args.begin());

    auto usage = [&](const std::string& what) {
        if (!what.empty()) err << "wgserver user: " << what << "\n";
        err << USAGE_TEXT;
        return EXIT_USAGE;
    };
    if (args.empty()) return usage("");
    std::string_view command = args[0];
    if (command == "help" || command == "--help" || command == "-h") {
        out << USAGE_TEXT;
        return EXIT_OK;
    }

    // Options after the command; all others are positional.
    bool opt_operator = false, opt_no_access = false, opt_must_change = false;
    std::vector<std::string_view> names;
    // Options may stand before or after the names. One that belongs to another command, such as
    // --operator with passwd, falls through to the unknown option error. A lone "--" is taken as a
    // name.
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view a = args[i];
        if (a == "--operator" && command == "add")
            opt_operator = true;
        else if (a == "--no-access" && command == "add")
            opt_no_access = true;
        else if (a == "--must-change" && (command == "add" || command == "passwd"))
            opt_must_change = true;
        else if (a.size() > 2 && a.substr(0, 2) == "--")
            return usage("unknown option " + std::string(a) + " for \"" + std::string(command) + "\"");
        else
            names.push_back(a);
    }

    // From here to the opening of the store the number of names is settled, which the later uses
    // of names[0] and names[1] rely on. Usage errors thus return 2 whatever state the file is in.
    bool takes_name = command == "add" || command == "remove" || command == "passwd" || command == "op" ||
                      command == "deop" || command == "unban";
    if (command == "list") {
        if (!names.empty()) return usage("\"list\" takes no user id");
    } else if (command == "rename") {
        if (names.size() != 2) return usage("\"rename\" takes the user id and the new one");
        if (!AccountStore::valid_user_id(names[0]))
            return usage("\"" + std::string(names[0]) + "\" is not a user id the user file can hold");
        if (!valid_new_user_id(names[1]))
            return usage("\"" + std::string(names[1]) + "\" is not a valid user id: " + USER_ID_RULE);
    } else if (takes_name) {
        if (names.size() != 1) return usage("\"" + std::string(command) + "\" takes one user id");
        if (command == "add" && !valid_new_user_id(names[0]))
            return usage("\"" + std::string(names[0]) + "\" is not a valid user id: " + USER_ID_RULE);
        // Other commands name existing accounts, whose ids may be older than the rule.
        if (!AccountStore::valid_user_id(names[0]))
            return usage("\"" + std::string(names[0]) +
                         "\" is not a valid user id (1 to 29 printable characters, no blanks or ':', "
                         "not beginning with '#')");
    } else {
        return usage("unknown command \"" + std::string(command) + "\"");
    }

    std::string error;
    auto store = AccountStore::open(user_file, error);
    if (!store) {
        err << "wgserver user: " << error << "\n";
        return EXIT_FAIL;
    }
    auto failed = [&]() {
        err << "wgserver user: " << error << "\n";
        return EXIT_FAIL;
    };

    if (command == "list") {
        std::vector<Account> accounts = store->all();
        if (accounts.empty()) {
            out << "No accounts in " << user_file.string() << ".\n";
            return EXIT_OK;
        }
        // 7 is the length of "USER ID" and must be the least width, or width - 7 would wrap below
        // zero. With a longest id of 10, the heading gets 5 blanks and an id of 4 gets 8, so both
        // columns start after 12 characters.
        std::size_t width = 7;
        for (const Account& a : accounts) width = std::max(width, a.user_id.size());
        out << "USER ID" << std::string(width - 7 + 2, ' ') << "RIGHTS\n";
        for (const Account& a : accounts)
            out << a.user_id << std::string(width - a.user_id.size() + 2, ' ') << rights_text(a) << "\n";
        return EXIT_OK;
    }

    std::string_view name = names[0];
    const Account* existing = store->find(name);

    if (command == "add") {
        // Checked before the password is asked, so nobody types one in vain.
        if (existing) {
            err << "wgserver user: user \"" << existing->user_id << "\" exists already\n";
            return EXIT_FAIL;
        }
        std::string password;
        if (!read_new_password(name, password, err)) return EXIT_FAIL;
        bool ok = store->add(name, password, opt_operator ? ACCOUNT_FLAG_OPERATOR : 0u, !opt_no_access, opt_must_change,
                             error);
        wipe(password);
        if (!ok) return failed();
        const Account* a = store->find(name);
        out << "Added user \"" << a->user_id << "\" (" << rights_text(*a) << ").\n";
        return EXIT_OK;
    }

    if (!existing) {
        err << "wgserver user: no user \"" << name << "\"\n";
        return EXIT_FAIL;
    }
    // A copy, because the messages below need the id after the store has changed and `existing`
    // may no longer hold it.
    std::string id = existing->user_id;

    if (command == "rename") {
        if (!store->rename(name, names[1], error)) return failed();
        out << "Renamed user \"" << id << "\" to \"" << names[1] << "\".\n";
        // Runs only once the user file has the new id. An empty std::function would throw when
        // called, hence the test; the hook has no say in the exit status.
        if (hooks.renamed) hooks.renamed(id, names[1], out);
        return EXIT_OK;
    }
    if (command == "remove") {
        if (!store->remove(name, error)) return failed();
        out << "Removed user \"" << id << "\".\n";
        if (!store->has_operator()) out << "There is no operator account left; the next start of wgserver makes one.\n";
        return EXIT_OK;
    }
    if (command == "passwd") {
        std::string password;
        if (!read_new_password(id, password, err)) return EXIT_FAIL;
        bool ok = store->set_password(name, password, opt_must_change, error);
        wipe(password);
        if (!ok) return failed();
        out << "Changed the password of \"" << id << "\""
            << (opt_must_change ? "; a new one is asked at the next log-on" : "") << ".\n";
        return EXIT_OK;
    }
    if (command == "unban") {
        // Asked before the edit, which touches the very attributes a ban is read from. The edit is
        // made even when no ban is in force; only the message differs.
        const bool banned = banned_until(*existing, WallClock::now()).has_value();
        const AccountStore::AttributeEdits edits = {{BAN_UNTIL_ATTRIBUTE, std::nullopt},
                                                    {BAN_REASON_ATTRIBUTE, std::nullopt},
                                                    {BAN_BY_ATTRIBUTE, std::nullopt}};
        if (!store->edit_attributes(name, edits, error)) return failed();
        out << "User \"" << id << "\" " << (banned ? "is no longer banned" : "was not banned") << ".\n";
        return EXIT_OK;
    }
    // op / deop
    bool make_op = command == "op";
    // Changes the operator bit alone and keeps the others. If nothing would change, the file is
    // not written and the command still succeeds.
    uint32_t flags = make_op ? (existing->flags | ACCOUNT_FLAG_OPERATOR) : (existing->flags & ~ACCOUNT_FLAG_OPERATOR);
    if (flags == existing->flags) {
        out << "User \"" << id << "\" " << (make_op ? "is an operator already" : "is no operator") << ".\n";
        return EXIT_OK;
    }
    if (!store->set_flags(name, flags, error)) return failed();
    out << "User \"" << id << "\" " << (make_op ? "is now an operator" : "is no longer an operator") << ".\n";
    if (!make_op && !store->has_operator())
        out << "There is no operator account left; the next start of wgserver makes one.\n";
    return EXIT_OK;
}

}  // namespace wg
