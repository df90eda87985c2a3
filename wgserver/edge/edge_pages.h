// The browser page on an edge: its files and pictures over HTTP(S) and its
// WebSocket on the edge's I/O threads, as the core serves them; what a page
// says goes to the core as events, and what the core says to a page comes
// back in the edge's batches, framed here once for every page that gets it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>

#include "wgserver/bus/edge_wire.h"
#include "wgserver/net/acceptor.h"
#include "wgserver/net/descriptors.h"
#include "wgserver/net/input_pacer.h"
#include "wgserver/net/io_threads.h"
#include "wgserver/net/thread_link.h"
#include "wgserver/text/sequence_checker.h"
#include "wgserver/webio/web_site.h"

namespace wg::edge {

// The core's --web-* options, as far as an edge uses them.
struct EdgePageSettings {
    bool enabled = false;
    std::string listen_address = "127.0.0.1";
    uint16_t port = 8080;  // 0: any free port
    std::string root;      // the page's files
    std::string pictures_dir;
    std::vector<std::string> origins;
    std::string tls_cert, tls_key;
    std::size_t max_queue = 256 * 1024;
    std::size_t max_connections = 500;
    std::size_t max_per_address = 50;
    live::InputRateSettings input_rate;
};

class EdgePages {
public:
    // What the pages need of their edge, on its main thread.
    struct Hooks {
        std::function<void(bus::EdgeEvent)> tell_core;  // its edge and seq filled in
        std::function<std::size_t()> deal;              // the I/O thread for the next socket
        std::function<void(std::size_t)> taken;         // a socket on that thread is kept
        std::function<void(std::size_t)> gone;          // and is over
        std::function<uint64_t()> number;               // a new socket's number
    };
    EdgePages(boost::asio::io_context& main, live::IoThreads& threads, live::DescriptorReserve& reserve,
              EdgePageSettings settings, Hooks hooks);
    ~EdgePages();
    EdgePages(const EdgePages&) = delete;
    EdgePages& operator=(const EdgePages&) = delete;

    // Listens and accepts; false with `error` saying what failed.
    bool start(std::string& error);
    // Closes every page (the edge stops) and accepts no more.
    void stop();
    bool holds(uint64_t number) const { return pages_.count(number) != 0; }
    std::size_t size() const { return pages_.size(); }
    // One item of a batch for the page `number`; `texts` are the batch's,
    // `frames` theirs framed, made as first needed.
    void apply(const bus::EdgeBatch::Item& item, uint64_t number, const std::vector<live::SharedText>& texts,
               std::vector<live::SharedText>& frames);
    // Whatever waits for the I/O threads goes now.
    void ship_now();

private:
    class Page;
    void accept();
    void accepted(std::size_t thread, boost::asio::ip::tcp::socket socket);
    void closed(uint64_t number);

    boost::asio::io_context& main_;
    live::IoThreads& threads_;
    EdgePageSettings settings_;
    Hooks hooks_;
    std::shared_ptr<web::WebSite> site_;
    std::unique_ptr<boost::asio::ssl::context> ssl_;
    live::Acceptor acceptor_;
    // The edge's main thread is the host side of every I/O thread's link.
    std::vector<std::shared_ptr<live::ThreadLink>> links_;
    std::map<uint64_t, std::unique_ptr<Page>> pages_;
    std::map<std::string, std::size_t> per_address_;
    bool stopping_ = false;
    [[no_unique_address]] live::SequenceChecker main_thread_;
};

}  // namespace wg::edge
