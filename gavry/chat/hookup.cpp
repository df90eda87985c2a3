// Attaching to the teleconference and the client/server chat applications.
#include "gavry/chat/hookup.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

#include "gavry/chat/delivery.h"
#include "gavry/chat/interceptors.h"
#include "gavry/host/host.h"
#include "gavry/shell/startup.h"
#include "gavry/shell/text.h"

namespace {

// Puts the auction in the path of the teleconference's input. hook_chat finds the chat module by
// the name in its description file, swaps that module's input routine for text_interceptor, then
// scans the client application table and hooks the entries it knows. A hooked entry gets a
// forwarder bound to a slot that holds its former handler, so messages the auction does not take
// still reach it. client_style, client_app_name and saved_client_handler are single globals, so
// the last entry hooked sets them.
constexpr const char* CHAT_DESCRIPTION_FILES[] = {"GALETL.MDF", "GALTLC.MDF", "CGALETL.MDF", "GALTELE.MDF"};
constexpr const char* MODULE_NAME_KEY = "Module Name:";
constexpr std::size_t MODULE_NAME_KEY_LENGTH = 12;
constexpr std::size_t CHAT_LINE_SIZE = 40;  // 39 characters and NUL
constexpr const char* VERSION_TEXT = "1.0";

constexpr const char* NO_CHAT_MDF = "AUCTION: CAN'T OPEN TELECONFERENCE MDF";
constexpr const char* NO_MODULE_NAME = "AUCTION: NO MODULE NAME IN TELECONFERENCE MDF";
constexpr const char* NO_CHAT_MODULE = "Auction. Couldn't add to teleconference";

constexpr const char* APP_GALTELE = "GALTELE";
constexpr const char* APP_GALTLC = "GALTLC";
constexpr const char* APP_GALETL = "GALETL";
constexpr int16_t STYLE_NMTALK = 0;
constexpr int16_t STYLE_MESSAGE = 1;

// Static because read_chat_module_name returns a pointer into it; the name holds until the next
// call.
char chat_line[CHAT_LINE_SIZE];

// Each hooked entry forwards its other messages to its own former handler:
// forwarder I passes them to hooked_handlers[I].
HostClientHandler hooked_handlers[MAX_HOOKED_APPS];
int hooked_count;

// A handler is a plain function pointer with no room for context, so the slot number is compiled
// in. The slot is read at call time.
template <int I>
int16_t forward_client(const HostClientMessage* message, int16_t channel, const char* text) {
    return intercept_client_message(message, channel, text, hooked_handlers[I]);
}

template <int... I>
constexpr auto make_forwarders(std::integer_sequence<int, I...>) {
    return std::array<HostClientHandler, sizeof...(I)>{&forward_client<I>...};
}

constexpr auto FORWARDERS = make_forwarders(std::make_integer_sequence<int, MAX_HOOKED_APPS>{});

// The forwarding routine for an entry whose former handler is `former`: the
// one already made for that handler, else the next free one; null when all are
// taken by other handlers.
HostClientHandler forwarder_for(HostClientHandler former) {
    for (int i = 0; i < hooked_count; ++i) {
        if (hooked_handlers[i] == former) return FORWARDERS[i];
    }
    if (hooked_count == MAX_HOOKED_APPS) return nullptr;
    // Two entries with one former handler A share slot 0; a third with handler B takes slot 1 and
    // raises the count to 2.
    hooked_handlers[hooked_count] = former;
    return FORWARDERS[hooked_count++];
}

std::string_view entry_name(const unsigned char* entry) {
    const char* name = reinterpret_cast<const char*>(entry);
    return std::string_view(name, strnlen(name, CLIENT_APP_NAME_SIZE));
}

// Reads the former handler before replacing it, and returns with the entry and the globals
// untouched when no forwarder is left.
void hook_entry(unsigned char* entry, int16_t style) {
    const HostClientHandler former = client_app_handler(entry);
    const HostClientHandler forwarder = forwarder_for(former);
    if (forwarder == nullptr) {
        char name[CLIENT_APP_NAME_SIZE];
        copy_field(name, entry_name(entry));
        host_console_status("Gavelry WARNING", "too many c/s applications to hook: %s left as it is", name);
        return;
    }
    client_style = style;
    saved_client_handler = former;
    set_client_app_handler(entry, forwarder);
    copy_field(client_app_name, entry_name(entry));
}

void remove_trailing_space(char* line) {
    std::size_t length = std::strlen(line);
    // The length test comes first, so a line of nothing but spaces ends empty instead of reading
    // before its start.
    while (length > 0 && (line[length - 1] == ' ' || line[length - 1] == '\t' || line[length - 1] == '\r' ||
                          line[length - 1] == '\n' || line[length - 1] == '\v' || line[length - 1] == '\f')) {
        line[--length] = '\0';
    }
}

}  // namespace

// The first file that opens is the only one searched. fgets takes at most 39 characters at a time,
// so the 12-character key leaves 27 for the blanks and the name.
const char* read_chat_module_name() {
    std::FILE* file = nullptr;
    for (const char* name : CHAT_DESCRIPTION_FILES) {
        file = std::fopen(name, "r");
        if (file != nullptr) break;
    }
    if (file == nullptr) host_fatal(NO_CHAT_MDF);

    while (std::fgets(chat_line, sizeof chat_line, file) != nullptr) {
        if (std::strncmp(chat_line, MODULE_NAME_KEY, MODULE_NAME_KEY_LENGTH) == 0) {
            // The key ends in a colon, so trimming cannot cut into it and the name is empty at
            // worst.
            remove_trailing_space(chat_line);
            std::fclose(file);
            const char* name = chat_line + MODULE_NAME_KEY_LENGTH;
            while (*name == ' ' || *name == '\t') ++name;
            return name;
        }
    }
    host_fatal(NO_MODULE_NAME);
}

void hook_chat() {
    chat_module = host_find_module(read_chat_module_name());
    if (chat_module < 0) host_fatal(NO_CHAT_MODULE);

    char title[64];
    std::snprintf(title, sizeof title, "Gavelry %s loaded", VERSION_TEXT);
    host_console_status(title, "Auction added to teleconference %d", chat_module);

    ModuleRecord** table = host_module_table();
    // The former routine is kept in this module's own entry, where text_interceptor looks for it.
    // Saving must come before the swap, and hook_chat must run only once: a second run would save
    // text_interceptor itself, which would then call itself without end.
    table[own_module]->input = table[chat_module]->input;
    table[chat_module]->input = text_interceptor;

    unsigned char* apps = host_client_apps();
    const int16_t count = host_client_app_count();
    bool matched = false;
    for (int16_t i = 0; i < count; ++i) {
        unsigned char* entry = apps + static_cast<std::size_t>(i) * CLIENT_APP_ENTRY_SIZE;
        // Three separate tests; the scan goes on past a match.
        if (equals_ignore_case(entry_name(entry), APP_GALTELE)) {
            hook_entry(entry, STYLE_NMTALK);
            host_console_status("Gavelry", "added to c/s teleconference galtele");
            matched = true;
        }
        if (equals_ignore_case(entry_name(entry), APP_GALTLC)) {
            hook_entry(entry, STYLE_NMTALK);
            matched = true;
        }
        if (equals_ignore_case(entry_name(entry), APP_GALETL)) {
            hook_entry(entry, STYLE_MESSAGE);
            matched = true;
        }
    }
    if (!matched) host_console_status("Gavelry WARNING - unable to load C/S auction", "");
}
