// Message files and their options. An option that is missing, of another
// kind, or out of bounds is a configuration error: the host stops (exit 2).
#include "wgserver/host/host_core.h"

namespace wg {

namespace {

// Looks up numbered options in the selected message file, checks them and hands them out as plain
// values. The getters pass option() a kind and a wording of what they expect; it finds the entry,
// compares the kind and returns a reference, and option_number() then adds its own check of the
// bounds. Failures go to config_error(), and the code after such a call depends on it not
// returning, because it goes on to use the pointer that was just found null.
std::string kind_text(MessageEntry::Kind kind) {
    switch (kind) {
    case MessageEntry::Kind::YesNo:
        return "a yes/no option";
    case MessageEntry::Kind::Number:
        return "a number option";
    case MessageEntry::Kind::Character:
        return "a character option";
    case MessageEntry::Kind::Text:
        return "a text";
    }
    return "an entry";
}

}  // namespace

HostMessageFile* Host::open_messages(const char* file) {
    std::string error;
    // A null name reaches open() as an empty one. A null result stops the host, so callers receive
    // a file that is not null.
    HostMessageFile* opened = messages_.open(file != nullptr ? file : "", error);
    if (opened == nullptr) config_error(error);
    return opened;
}

void Host::select_messages(HostMessageFile* file) {
    if (!messages_.select(file)) warn("host_select_messages: not an open message file; the selection is unchanged");
}

void Host::close_messages(HostMessageFile* file) {
    if (!messages_.close(file)) warn("host_close_messages: not an open message file");
}

const MessageEntry& Host::option(int16_t number, MessageEntry::Kind kind, std::string_view expected) {
    const std::string option_name = "option " + std::to_string(number);
    const HostMessageFile* file = messages_.selected();
    const GivenOption* given = nullptr;
    // The loop has no break, so when the same number is given twice the later one wins.
    for (const GivenOption& g : config_.given_options)
        if (g.number == number) given = &g;
    // A given option replaces a yes/no entry when it is marked over_file, when no file is
    // selected, or when the file lacks the number. Otherwise the file's entry is used. For the
    // other kinds a given option has no effect.
    if (given != nullptr && kind == MessageEntry::Kind::YesNo &&
        (given->over_file || file == nullptr || file->file.find(number) == nullptr)) {
        // given_entry_ is one shared slot, overwritten by the next lookup that ends here, so read
        // the returned reference before asking for another option.
        given_entry_ = MessageEntry{};
        given_entry_.number = number;
        given_entry_.name = given->name;
        given_entry_.kind = MessageEntry::Kind::YesNo;
        given_entry_.yes = given->yes;
        return given_entry_;
    }
    if (file == nullptr) {
        config_error("wgserver: " + option_name + ": no message file is selected; expected " + std::string(expected));
    }
    const MessageEntry* entry = file->file.find(number);
    if (entry == nullptr) {
        config_error(file->file.file_name() + ": " + option_name + " is missing; expected " + std::string(expected));
    }
    if (entry->kind != kind) {
        config_error(file->file.file_name() + ":" + std::to_string(entry->line) + ": " + option_name + " (" +
                     entry->name + "): expected " + std::string(expected) + ", found " + kind_text(entry->kind));
    }
    return *entry;
}

int16_t Host::option_yesno(int16_t number) {
    return option(number, MessageEntry::Kind::YesNo, "a yes/no option (yes or no)").yes ? 1 : 0;
}

int16_t Host::option_number(int16_t number, int16_t minimum, int16_t maximum) {
    const std::string expected = "a number option from " + std::to_string(minimum) + " to " + std::to_string(maximum);
    const MessageEntry& entry = option(number, MessageEntry::Kind::Number, expected);
    if (entry.value < minimum || entry.value > maximum) {
        // selected() is not null here: given options don't apply to numbers, so option() returned
        // an entry of the selected file.
        config_error(messages_.selected()->file.file_name() + ":" + std::to_string(entry.line) + ": option " +
                     std::to_string(number) + " (" + entry.name + "): expected " + expected + ", found " +
                     std::to_string(entry.value));
    }
    // Both bounds are int16_t, so a value that passed them fits. With bounds 1 to 100, 100 is
    // returned and 101 stops the host.
    return static_cast<int16_t>(entry.value);
}

const char* Host::option_string(int16_t number) {
    // The entry lives as long as the host: message files are never freed.
    return option(number, MessageEntry::Kind::Text, "a text option (a quoted text)").text.c_str();
}

char Host::option_char(int16_t number) {
    return static_cast<char>(
        option(number, MessageEntry::Kind::Character, "a character option (such as '/')").character);
}

}  // namespace wg
