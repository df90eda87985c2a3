// A real redis-server for one test: started on a free loopback port in a
// directory of its own, stopped (SIGKILL, as a crash would) when the test ends.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "tests/unit/temp_dir.h"

namespace wg::test {

// The path of redis-server, or empty when it is not installed.
inline std::string redis_server_binary() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/usr/sbin"}) {
        const std::string path = std::string(dir) + "/redis-server";
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

// A port nobody listens on now (the kernel's pick for a socket bound to port 0).
inline uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Runs the loop until `done` holds; generous, for a loaded machine.
inline bool run_until(boost::asio::io_context& io, const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        io.restart();
        io.run_for(std::chrono::milliseconds(20));
    }
    return done();
}

// Whether redis-server was built with TLS: it takes --tls-port and then
// stops at the bad --port after it, or stops at --tls-port itself.
inline bool redis_has_tls() {
    const std::string command = redis_server_binary() + " --tls-port 0 --port not-a-port 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return false;
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
    ::pclose(out);
    return text.find("not-a-port") != std::string::npos && text.find("tls-port") == std::string::npos;
}

// A server's certificate and key, and the CA file that signed it (PEM files).
struct TlsFiles {
    std::string certificate, key, ca;
};

class RedisServer {
public:
    // `extra`: more "--name value" arguments for the server; with `tls` its
    // port is a TLS one (and it has no other), clients not asked for certificates.
    explicit RedisServer(std::vector<std::string> extra = {}, std::optional<TlsFiles> tls = {})
        : dir_("wg_redis"), extra_(std::move(extra)), tls_(std::move(tls)) {
        port_ = free_port();
        start();
    }
    // A Sentinel watching the master at `master_port` as `name`, deciding alone
    // (a quorum of 1) half a second after it stops answering.
    static std::unique_ptr<RedisServer> sentinel(const std::string& name, uint16_t master_port) {
        auto server = std::unique_ptr<RedisServer>(new RedisServer(Deferred{}));
        const std::filesystem::path config = server->dir_.path() / "sentinel.conf";
        std::ofstream(config) << "sentinel monitor " << name << " 127.0.0.1 " << master_port << " 1\n"
                              << "sentinel down-after-milliseconds " << name << " 500\n"
                              << "sentinel failover-timeout " << name << " 10000\n";
        server->config_ = config.string();
        server->extra_ = {"--sentinel"};
        server->start();
        return server;
    }
    ~RedisServer() { kill(); }
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;

    uint16_t port() const { return port_; }
    bool running() const { return pid_ > 0; }

    void start() {
        const std::string binary = redis_server_binary();
        std::vector<std::string> args{binary};
        // A Sentinel reads its monitors from a file, given first, that it rewrites.
        if (!config_.empty()) args.push_back(config_);
        args.insert(args.end(), {"--port", std::to_string(port_), "--bind", "127.0.0.1", "--save", "", "--appendonly",
                                 "no", "--dir", dir_.path().string(), "--daemonize", "no", "--loglevel", "warning"});
        if (tls_)
            args.insert(args.end(),
                        {"--port", "0", "--tls-port", std::to_string(port_), "--tls-cert-file", tls_->certificate,
                         "--tls-key-file", tls_->key, "--tls-ca-cert-file", tls_->ca, "--tls-auth-clients", "no"});
        args.insert(args.end(), extra_.begin(), extra_.end());
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            // Its start-up banner and warnings are no part of the test's output.
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // Listening within a few seconds even on a loaded machine.
        for (int i = 0; i < 200; ++i) {
            if (listening()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "redis-server did not listen on port " << port_;
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    bool listening() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    struct Deferred {};
    explicit RedisServer(Deferred) : dir_("wg_redis") { port_ = free_port(); }

    TempDir dir_;
    std::string config_;
    std::vector<std::string> extra_;
    std::optional<TlsFiles> tls_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// Skips the test, saying why, where redis-server is not installed.
#define WG_NEED_REDIS()                                                                                    \
    do {                                                                                                   \
        if (::wg::test::redis_server_binary().empty())                                                     \
            GTEST_SKIP() << "redis-server is not installed (scripts/setup-packages installs it); skipped"; \
    } while (0)

}  // namespace wg::test
