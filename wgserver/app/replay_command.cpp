// `wgserver replay FILE --dir DIR`: the journal's calls made again on a
// fresh host in DIR, with the files the journal began with, comparing what
// each call sends with what it sent then and the sales log it writes with
// the original's.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "wgserver/app/journal_commands.h"
#include "wgserver/host/host_core.h"
#include "wgserver/journal/events.h"
#include "wgserver/journal/journal_file.h"
#include "wgserver/journal/journal_store.h"
#include "wgserver/journal/outputs.h"
#include "wgserver/journal/recorder.h"

namespace wg::app {

namespace fs = std::filesystem;
namespace jr = wg::journal;

namespace {

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int run_replay(int argc, char** argv, const fs::path& default_module) {
    if (argc != 4 || std::string_view(argv[2]) != "--dir") {
        std::cerr << "usage: wgserver replay FILE --dir DIR\n";
        return 2;
    }
    const fs::path file = fs::absolute(argv[1]);
    const fs::path dir = fs::absolute(argv[3]);
    const jr::JournalRead read = jr::read_journal(file);
    if (!read.error.empty()) {
        std::cerr << "wgserver: " << file.string() << ": " << read.error << "\n";
        return 2;
    }
    if (read.entries.empty() || read.entries.front().text(jr::field::KIND) != jr::kind::OPEN) {
        std::cerr << "wgserver: " << file.string() << ": entry 1 is not the journal's opening entry\n";
        return 2;
    }
    const jr::Entry& open = read.entries.front();
    std::error_code ec;
    if (fs::exists(dir, ec) && !fs::is_empty(dir, ec)) {
        std::cerr << "wgserver: replay: " << dir.string() << " is not empty; give a new directory\n";
        return 2;
    }
    fs::create_directories(dir, ec);
    // The journal's data directory holds the files it began with.
    const fs::path source = file.parent_path().parent_path();
    for (const auto& [name, digest] : jr::file_digests(open)) {
        fs::copy_file(source / name, dir / name, fs::copy_options::overwrite_existing, ec);
    }
    for (const auto& item : fs::directory_iterator(source, ec))
        if (item.path().extension() == ".MDF") fs::copy_file(item.path(), dir / item.path().filename(), ec);
    // A file changed since is what the replay is for: what the module says
    // with it now is compared with what it said then.
    for (const std::string& problem : jr::digest_mismatches(open, dir))
        std::cerr << "wgserver: " << file.string() << ": entry 1: " << problem << "; replayed with it as it is now\n";
    if (::chdir(dir.c_str()) != 0) {
        std::cerr << "wgserver: replay: cannot enter " << dir.string() << "\n";
        return 2;
    }
    std::srand(static_cast<unsigned>(open.number(jr::field::SEED).value_or(0)));
    jr::SilentFrontend silent;
    jr::Recorder recorder(silent, nullptr, open.number(jr::field::TICKS).value_or(1000));
    HostConfig config;
    config.channels = static_cast<int16_t>(open.number(jr::field::CHANNELS).value_or(config.channels));
    config.deliver = recorder.deliverer();
    config.given_options = jr::given_options(open);
    Host host(config, recorder.frontend(), recorder.clock());
    recorder.attach(host, default_module.parent_path() / open.text(jr::field::MODULE_FILE));
    recorder.set_writer(nullptr, 1, jr::journal_stem(file));
    jr::ReplayReport report;
    // What the replay found: the first difference, else the sales log compared.
    auto verdict = [&]() {
        if (report.differences > 0) {
            std::cout << file.string() << ": " << report.first_difference << "\n";
            return 1;
        }
        const std::string sales = open.text(jr::field::SALES_LOG);
        if (sales.empty()) return 0;
        const std::string original = read_file(source / sales);
        const std::string replayed = read_file(dir / sales);
        const auto from = static_cast<std::size_t>(open.number(jr::field::SALES_SIZE).value_or(0));
        if (original.size() < from || original.compare(from, replayed.size(), replayed) != 0) {
            std::cout << file.string() << ": the sales log written differs from " << (source / sales).string()
                      << " (from byte " << from << ")\n";
            return 1;
        }
        return 0;
    };
    // A journal whose last call stopped the run (host_fatal) ends the replay inside that call, too.
    host.set_exit_cleanup([&] {
        if (!recorder.finish_fatal(report)) return;
        std::cout.flush();
        std::exit(verdict());
    });
    std::string error;
    if (!recorder.replay(read.entries, report, error, true)) {
        std::cout << file.string() << ": " << error << "\n";
        return 1;
    }
    return verdict();
}

}  // namespace wg::app
