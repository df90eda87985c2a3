// The web endpoint's settings, taken from the server's command line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wgserver/net/input_pacer.h"

namespace wg::web {

struct WebSettings {
    bool enabled = true;
    std::string listen_address = "127.0.0.1";
    uint16_t port = 8080;              // 0: any free port, printed on the console
    bool port_set = false;             // --web-port given: failing to listen is an error
    std::string root;                  // the page's files; empty: the caller's default
    std::string pictures_dir;          // the lots' pictures (DATA/images); empty: none
    std::vector<std::string> origins;  // further allowed origins (--web-origin)
    std::string tls_cert;              // both set: https and wss
    std::string tls_key;
    std::size_t max_queue = 256 * 1024;  // bytes of messages waiting for one browser
    std::size_t max_connections = 500;   // --web-max-connections
    std::size_t max_per_address = 50;
    // From the page socket's opening to its log-on at most (and no longer
    // than the live server's --logon-timeout): the page opens a new socket
    // unseen, so this can be short.
    std::chrono::seconds logon_timeout{20};  // --web-logon-timeout
    live::InputRateSettings input_rate;      // the live server's, for what the page types
    // The session tokens' key: --session-key FILE, else DATA/session.key,
    // made at the first start. The key itself, once read, and the room's name
    // the tokens are bound to.
    std::string session_key_file;
    std::string session_key;
    std::string room;
};

// Removes the web endpoint's arguments from `args`, leaving the others in
// order, and fills `settings`:
//   --web-port N  --web-listen ADDR  --web-root DIR  --web-origin ORIGIN (repeatable)
//   --tls-cert FILE  --tls-key FILE  --web-max-queue BYTES  --web-max-connections N
//   --web-logon-timeout SECONDS  --session-key FILE  --no-web
// Of --no-web and --web-port the later one counts.
// On an error returns false with `error` naming the argument and the problem.
bool take_web_arguments(std::vector<std::string>& args, WebSettings& settings, std::string& error);

// The usage lines for --help.
const char* web_usage();

}  // namespace wg::web
