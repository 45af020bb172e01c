// Streams a large body from a loopback server through the downloader and
// reports throughput and how much the process's peak memory grew (the body
// must never be held in memory).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "media/downloader.h"

using namespace nabrisk;

namespace {

class NullHandle : public AppHandle {
public:
    void emit(std::string_view, const Json&) override { ++events; }
    Status open_with_default(const std::string&) override { return {}; }
    // A plain int, read only after the download call has returned.
    int events = 0;
};

// Reports the peak resident set (KiB on Linux), not the current one, so growth shows only when the
// download raises the high-water mark.
long peak_rss_kib() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Serves one GET on 127.0.0.1 with `size` bytes.
int serve_once(std::uint64_t size, std::thread& worker) {
    // The bind address is left at port 0, so the kernel picks a free port; getsockname then reads
    // it back into addr.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    // The thread takes the listener by value and closes it with the connection; the caller must
    // join it.
    worker = std::thread([listener, size] {
        int conn = ::accept(listener, nullptr, nullptr);
        char buf[4096];
        std::string request;
        // Reads until the blank line ending the request headers; the request itself is never
        // inspected.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::read(conn, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, static_cast<size_t>(n));
        }
        // Content-Length tells the client where the body ends, since no chunked encoding is used.
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
        ::write(conn, head.data(), head.size());
        // One 256 KiB buffer is reused for the whole body, so the server side does not grow with
        // size either.
        std::string chunk(256 * 1024, 'b');
        for (std::uint64_t sent = 0; sent < size;) {
            // The last write is shortened to what remains; 1024 MiB is exactly 4096 full chunks.
            size_t n = static_cast<size_t>(std::min<std::uint64_t>(chunk.size(), size - sent));
            ssize_t w = ::write(conn, chunk.data(), n);
            // Stops if the client goes away or a write fails.
            if (w <= 0) break;
            sent += static_cast<std::uint64_t>(w);
        }
        ::close(conn);
        ::close(listener);
    });
    // sin_port is in network byte order.
    return ntohs(addr.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    // MiB to bytes: the default 1024 << 20 is 1 GiB.
    const std::uint64_t size = mib << 20;
    char dir[] = "/tmp/nabrisk-bench-XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    const std::string dest = std::string(dir) + "/big.bin";

    std::thread worker;
    int port = serve_once(size, worker);
    NullHandle app;
    // Sampled after the server thread exists, so its buffers are not counted as growth.
    const long rss_before = peak_rss_kib();
    auto start = std::chrono::steady_clock::now();
    auto result = media::download_file(app, "http://127.0.0.1:" + std::to_string(port) + "/big.bin", dest, "bench",
                                       media::DownloadOptions{});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Joined before the second sample, so the server has finished sending and closed.
    worker.join();
    const long rss_after = peak_rss_kib();
    ::unlink(dest.c_str());
    ::rmdir(dir);
    if (!result) {
        std::fprintf(stderr, "download failed: %s\n", result.error().c_str());
        return 1;
    }
    std::printf("downloaded %llu MiB in %.2f s (%.0f MiB/s), %d events, peak RSS %ld -> %ld KiB (+%ld KiB)\n",
                static_cast<unsigned long long>(mib), seconds, static_cast<double>(mib) / seconds, app.events,
                rss_before, rss_after, rss_after - rss_before);
    return 0;
}
