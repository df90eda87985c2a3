// `wgserver [OPTIONS]`: live mode, the live server with the browser page and the demo.
#include "wgserver/app/run_live.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
#include <system_error>

#include "gavry/host/host.h"
#include "wgserver/accounts/accounts.h"
#include "wgserver/accounts/first_operator.h"
#include "wgserver/accounts/new_account_rules.h"
#include "wgserver/accounts/password_hash.h"
#include "wgserver/app/data_directory.h"
#include "wgserver/app/gavelry_module.h"
#include "wgserver/app/guest_bridge.h"
#include "wgserver/check/sold_lots.h"
#include "wgserver/demo/demo_settings.h"
#include "wgserver/edge/edge_server.h"
#include "wgserver/journal/journal_store.h"
#include "wgserver/live/live_server.h"
#include "wgserver/live/server_lock.h"
#include "wgserver/live/settings.h"
#include "wgserver/net/console.h"
#include "wgserver/net/descriptors.h"
#include "wgserver/text/lot_picture.h"
#include "wgserver/web/session_tokens.h"
#include "wgserver/web/web_settings.h"

namespace wg::app {

namespace fs = std::filesystem;
using live::console_line;

namespace {

// An edge holds connections only: no data directory, no module. It serves
// the page when --web-port is given: edges side by side on one machine would
// otherwise all reach for the same default port.
int run_edge_role(const live::LiveSettings& settings, const web::WebSettings& web_settings,
                  const demo::DemoSettings& demo_settings, const fs::path& default_web_root) {
    if (demo_settings.enabled) {
        console_line("wgserver: --role edge: the demo runs on the core (drop --demo)");
        return 2;
    }
    std::string error;
    const bool page = web_settings.enabled && web_settings.port_set;
    std::string counted = "--max-connections " + std::to_string(settings.max_connections);
    if (page) counted += " and --web-max-connections " + std::to_string(web_settings.max_connections);
    if (!live::fit_descriptor_limit(settings.max_connections + (page ? web_settings.max_connections : 0), counted,
                                    error)) {
        console_line("wgserver: " + error);
        return 2;
    }
    edge::EdgeSettings edge_settings;
    edge_settings.redis = settings.redis;
    edge_settings.room = settings.room;
    edge_settings.edge_id = settings.edge_id;
    edge_settings.listen_address = settings.listen_address;
    edge_settings.telnet_port = settings.telnet_port;
    edge_settings.io_threads = settings.io_threads;
    edge_settings.io_thread_fill = settings.io_thread_fill;
    edge_settings.max_connections = settings.max_connections;
    edge_settings.limits.max_queue = settings.max_queue;
    edge_settings.limits.line_capacity = HOST_INPUT_SIZE - 1;
    edge_settings.limits.idle_timeout = settings.idle_timeout;
    edge::EdgePageSettings& page_settings = edge_settings.page;
    page_settings.enabled = page;
    page_settings.listen_address = web_settings.listen_address;
    page_settings.port = web_settings.port;
    page_settings.root = web_settings.root.empty() ? default_web_root.string() : web_settings.root;
    page_settings.origins = web_settings.origins;
    page_settings.tls_cert = web_settings.tls_cert;
    page_settings.tls_key = web_settings.tls_key;
    page_settings.max_queue = web_settings.max_queue;
    page_settings.max_connections = web_settings.max_connections;
    page_settings.max_per_address = web_settings.max_per_address;
    page_settings.input_rate = settings.input_rate;
    return edge::run_edge(std::move(edge_settings));
}

}  // namespace

int run_live(const std::vector<std::string>& args, const fs::path& module_path, const fs::path& default_config) {
    // A peer that vanishes mid-write must not kill the server, nor a file
    // size limit: a write past it fails, and the sales log says so.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // The sales log, the mail and everything else made here are the owner's only.
    ::umask(077);
    std::string error;
    // The browser page's and the demo's arguments are theirs.
    std::vector<std::string> rest = args;
    web::WebSettings web_settings;
    demo::DemoSettings demo_settings;
    std::optional<live::LiveSettings> settings;
    if (web::take_web_arguments(rest, web_settings, error) && demo::take_demo_arguments(rest, demo_settings, error))
        settings = live::parse_live_settings(rest, error);
    if (!settings) {
        std::cerr << "wgserver: " << error << "\n" << live::live_usage() << web::web_usage() << demo::demo_usage();
        return 2;
    }
    if (settings->role == live::Role::Edge)
        return run_edge_role(
            *settings, web_settings, demo_settings,
            fs::absolute(settings->default_config.empty() ? default_config : fs::path(settings->default_config))
                    .parent_path() /
                "web");
    // Every connection holds a descriptor; a sale must still find one for the
    // sales log and the mail, so the limits must fit under the process's.
    const std::size_t connections =
        settings->max_connections + (web_settings.enabled ? web_settings.max_connections : 0);
    std::string counted = "--max-connections " + std::to_string(settings->max_connections);
    if (web_settings.enabled) counted += " and --web-max-connections " + std::to_string(web_settings.max_connections);
    if (!live::fit_descriptor_limit(connections, counted, error)) {
        console_line("wgserver: " + error);
        return 2;
    }
    std::error_code ec;
    const fs::path module = fs::absolute(settings->module.empty() ? module_path : fs::path(settings->module), ec);
    const fs::path config =
        fs::absolute(settings->default_config.empty() ? default_config : fs::path(settings->default_config), ec);
    bool seeded = false;
    std::optional<fs::path> dir = data_directory(settings->dir, config, seeded, error);
    if (!dir) {
        console_line("wgserver: " + error);
        return 2;
    }
    console_line("data directory: " + dir->string() + (seeded ? " (made from " + config.string() + ")" : ""));
    if (std::optional<std::string> missing = missing_configuration(*dir)) {
        console_line("wgserver: " + *missing);
        return 2;
    }
    // Before anything in the directory is touched: another server there would
    // write the same sales log, mail and user file.
    std::optional<live::ServerLock> lock = live::ServerLock::acquire(*dir, error);
    if (!lock) {
        console_line("wgserver: " + error);
        return 2;
    }
    // Modules open their files by name, in the data directory.
    if (::chdir(dir->c_str()) != 0) {
        console_line("wgserver: cannot enter " + dir->string());
        return 2;
    }
    // Sales live in memory only: after a restart the lots sold before are
    // offered again, unless the journal carries the auction on.
    std::string unused;
    const bool carries_on =
        settings->journal && journal::unfinished_journal(*dir / journal::JOURNAL_FOLDER, *dir, unused);
    if (!carries_on)
        if (std::optional<std::string> notice = sold_lots_notice(*dir)) console_line(*notice);
    std::optional<AccountStore> accounts = AccountStore::open(user_file(*dir), error);
    if (!accounts) {
        console_line("wgserver: " + error);
        return 2;
    }
    // New accounts and changed passwords get yescrypt hashes: a system whose
    // crypt(3) makes none stops here, not at the first registration.
    if (!hashing_works(error)) {
        console_line("wgserver: " + error);
        return 2;
    }
    // Ids the rule for new ids refuses (a file written by hand or by an older
    // tool) could forge the sales log's columns: they stay out until renamed.
    for (const std::string& line : accounts->ids_to_rename()) console_line("warning: " + line);
    std::string message;
    switch (ensure_operator(*accounts, first_operator_secret_file(*dir), message)) {
    case EnsureOperator::Present:
        break;
    case EnsureOperator::Created:
        console_line(message);
        break;
    case EnsureOperator::Failed:
        console_line("warning: " + message);
        break;
    }
    // A seed of its own when none is given: the journal records it, for a replay.
    if (!settings->seed) settings->seed = std::random_device{}();
    std::srand(*settings->seed);
    // The file's yes and the flag's come to the same for the module; the front
    // ends (the page's control, the typing hints) ask the one value.
    settings->absentee_bids = settings->absentee_bids || absentee_in_message_file();
    settings->module_options.push_back(absentee_option(settings->absentee_bids));
    live::LiveServer server(*settings, *dir, std::move(*accounts));
    // The lots' pictures lie in the data directory, beside the catalogue they illustrate.
    web_settings.pictures_dir = (*dir / LOT_PICTURE_DIR).string();
    if (web_settings.enabled) {
        // Made at the first start; a standby names the core's with --session-key.
        std::optional<std::string> key =
            web::load_session_key(web::session_key_file(*dir, web_settings.session_key_file), true, error);
        if (!key) {
            console_line("wgserver: " + error);
            return 2;
        }
        web_settings.session_key = std::move(*key);
        web_settings.room = settings->room;
    }
    journal::JournalOrigin origin;
    origin.module_file = module.filename().string();
    origin.inputs.push_back(MODULE_MESSAGE_FILE);
    if (std::optional<ModuleFiles> files = module_files(*dir)) {
        origin.inputs.push_back(files->item_file);
        origin.sales_log = files->log_file;
    }
    origin.given = settings->module_options;
    server.set_journal_origin(std::move(origin));
    GuestBridge guests(server, web_settings, demo_settings, config.parent_path() / "web");
    explicit_bzero(web_settings.session_key.data(), web_settings.session_key.size());
    server.set_guests(&guests);
    return server.run(module);
}

}  // namespace wg::app
