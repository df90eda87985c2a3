// `wgserver --help` and `wgserver --version`.
#include "wgserver/app/help_text.h"

#include <string>

#include "wgserver/live/settings.h"

#ifndef GAVELRY_VERSION
// Stands in when the build defines no version. version_text() joins the macro to neighbouring
// string literals, so a definition from the build must be a quoted string too; with this fallback
// the program prints "wgserver unknown".
#define GAVELRY_VERSION "unknown"
#endif

namespace wg::app {

// Supplies the texts main() prints for --help and --version, as C strings that the caller must not
// free. The help text is joined on the first call from the usage lines, the live server's option
// table and the fixed sections for the page, the demo and script mode, then kept for later calls.
// Only the live part follows its table: an option or default changed in the other sections must be
// changed in these literals by hand. version_text() needs no such work, as its text is complete at
// compile time.
const char* help_text() {
    // The live server's lines come from its table of options.
    static const std::string text = std::string(
                                        "usage: wgserver [OPTION ...]              the live server: telnet, the page\n"
                                        "       wgserver --script FILE [--dir DIR] [--seed N]    script mode\n"
                                        "       wgserver user add|remove|passwd|list|op|deop|unban|rename [--dir DIR]\n"
                                        "       wgserver check [--dir DIR] [--sold | --prune-sold]\n"
                                        "       wgserver sales [--dir DIR] [--csv]\n"
                                        "       wgserver journal show FILE [--json] | journal verify FILE\n"
                                        "       wgserver replay FILE --dir DIR\n"
                                        "\n"
                                        "Live server (default in brackets):\n") +
                                    live::live_options_help() +
                                    "\n"
                                    "Browser page:\n"
                                    "  --web-port N                the page's port; 0 picks a free one [8080]\n"
                                    "  --web-listen ADDR           the address the page listens on [127.0.0.1]\n"
                                    "  --web-root DIR              the page's files [web/ of the source tree]\n"
                                    "  --web-origin ORIGIN         another origin that may open the socket [none]\n"
                                    "  --tls-cert FILE             HTTPS and WSS with this certificate chain [none]\n"
                                    "  --tls-key FILE              and this private key [none]\n"
                                    "  --web-max-queue BYTES       messages that may wait for one browser [262144]\n"
                                    "  --web-max-connections N     page connections in all [500]\n"
                                    "  --web-logon-timeout SECONDS a page socket's time to log on [20]\n"
                                    "  --no-web                    no browser page [the page is on]\n"
                                    "\n"
                                    "Demo:\n"
                                    "  --demo                      simulated bidders and a house operator [off]\n"
                                    "  --demo-seed N               the bidders' random numbers [the clock]\n"
                                    "  --demo-bidders N            how many bidders, 0 to 8 [4]\n"
                                    "  --demo-start-every SECONDS  quiet before the house starts an auction [30]\n"
                                    "\n"
                                    "Script mode:\n"
                                    "  --script FILE               the script; the transcript to standard output\n"
                                    "  --dir DIR                   the working directory [a new copy of data/]\n"
                                    "  --seed N                    srand() at start [1]\n"
                                    "\n"
                                    "  -h, --help                  this text\n"
                                    "  --version                   the version\n"
                                    "SIGINT, SIGTERM and SIGHUP stop the server cleanly (exit status 0).\n";
    // The pointer leads into the static string's own buffer, so it stays good after the return and
    // is the same at each call. A plain local string would leave it dangling.
    return text.c_str();
}

// Adjacent literals are joined by the compiler: a version of "2.0" would give "wgserver 2.0" and a
// line end. The line end belongs here because main() writes with fputs, which adds none.
const char* version_text() { return "wgserver " GAVELRY_VERSION "\n"; }

}  // namespace wg::app
