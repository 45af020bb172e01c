/*
 * A test HTTP server on a loopback port chosen by the kernel, answered by one background thread.
 * The thread polls the listening socket, then reads, answers and closes one connection at a time.
 * `bodies_` and the request log are shared with the test thread under `mutex_`. The destructor
 * sets `stop_` and joins the thread before closing the socket.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 (ephemeral port) for tests: serves
// fixed bodies by path, 404 for anything else, one request per connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace nabrisk::test {

class LocalHttpServer {
public:
    // Port 0 lets the kernel pick a free port, which `getsockname` reads back. The thread starts
    // last, once `fd_` and `port_` are set.
    explicit LocalHttpServer(std::map<std::string, std::string> bodies = {}) : bodies_(std::move(bodies)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("test server: cannot listen on 127.0.0.1");
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~LocalHttpServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

    void set(const std::string& path, std::string body) {
        std::lock_guard lock(mutex_);
        bodies_[path] = std::move(body);
    }
    std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    // The head of every request received, in order.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The 50 ms timeout makes the loop recheck `stop_`, so the destructor waits at most
            // about that long plus any request in progress.
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            handle(c);
            ::close(c);
        }
    }
    void handle(int c) {
        std::string req;
        char buf[4096];
        // Reads until the blank line that ends the head; a body is never read. A client that
        // closes early is dropped without being logged.
        while (req.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            req.append(buf, static_cast<size_t>(n));
        }
        // The path is the text between the first two spaces: "GET /a.txt HTTP/1.1" gives "/a.txt".
        // A query string stays part of it, so "/a?x" does not match "/a".
        size_t sp1 = req.find(' '), sp2 = req.find(' ', sp1 + 1);
        std::string path = req.substr(sp1 + 1, sp2 - sp1 - 1);
        std::string head, body;
        {
            std::lock_guard lock(mutex_);
            // The logged head stops before the terminating blank line.
            requests_.push_back(req.substr(0, req.find("\r\n\r\n")));
            auto it = bodies_.find(path);
            if (it == bodies_.end()) {
                body = "not here";
                head = "HTTP/1.1 404 Not Found\r\n";
            } else {
                body = it->second;
                head = "HTTP/1.1 200 OK\r\n";
            }
        }
        head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        std::string all = head + body;
        for (size_t off = 0; off < all.size();) {
            // MSG_NOSIGNAL turns a write to a closed client into an error return instead of
            // SIGPIPE.
            ssize_t n = ::send(c, all.data() + off, all.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    // Mutable so the const `requests()` can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, std::string> bodies_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace nabrisk::test
