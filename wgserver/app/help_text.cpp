// `wgserver --help` and `wgserver --version`.
#include "wgserver/app/help_text.h"

#ifndef GAVELRY_VERSION
#define GAVELRY_VERSION "unknown"
#endif

namespace wg::app {

const char* help_text() {
    return "usage: wgserver [OPTION ...]              the live server: telnet, the page\n"
           "       wgserver --script FILE [--dir DIR] [--seed N]    script mode\n"
           "       wgserver user add|remove|passwd|list|op|deop|unban ... [--dir DIR]\n"
           "       wgserver check [--dir DIR] [--sold | --prune-sold]\n"
           "       wgserver sales [--dir DIR] [--csv]\n"
           "\n"
           "Live server (default in brackets):\n"
           "  --dir DIR                   the data directory [the state directory]\n"
           "  --listen ADDR               the address telnet listens on [127.0.0.1]\n"
           "  --telnet-port N             the telnet port; 0 picks a free one [2323]\n"
           "  --allow-registration        NEW at the log-on registers users [on]\n"
           "  --no-registration           NEW registers nobody [off]\n"
           "  --absentee-bids             bidders may leave maxima (/max LOT AMOUNT) [off]\n"
           "  --registrations-per-hour N  accounts an address may make an hour; 0: any [3]\n"
           "  --max-queue BYTES           output that may wait for one client [262144]\n"
           "  --max-connections N         connections in all, also host channels [1000]\n"
           "  --io-threads N              threads for telnet I/O; 0: none [cores, max 8]\n"
           "  --max-per-address N         connections from one address [50]\n"
           "  --idle-timeout SECONDS      idle this long ends a session; 0: never [1800]\n"
           "  --logon-delay MS            before a wrong password is answered [1000]\n"
           "  --logon-timeout SECONDS     from connect to log-on, telnet and page [60]\n"
           "  --max-pending-per-address N connections of one address not on yet [10]\n"
           "  --input-rate N              lines a second one user may type; 0: any [5]\n"
           "  --input-burst N             lines that may come at once [10]\n"
           "  --max-channels-per-user N   chat channels one user may hold open [3]\n"
           "  --mail-domain NAME          the domain of mail addresses [the host's name]\n"
           "  --mail-retry SECONDS        how often waiting mail is tried again [60]\n"
           "  --seed N                    seeds the patter and the advertisements [random]\n"
           "  --module PATH               the auction module [lib/libgavry.so beside bin/]\n"
           "  --data DIR                  what a new state directory is made from [data/]\n"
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
}

const char* version_text() { return "wgserver " GAVELRY_VERSION "\n"; }

}  // namespace wg::app
