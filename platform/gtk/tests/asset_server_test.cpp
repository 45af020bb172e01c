// The asset server over real loopback connections.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <regex>

#include "platform/gtk/asset_server.h"
#include "tests/support.h"

using namespace nabrisk;

namespace {

// Status stays 0 and the other fields stay empty when no complete header block arrived.
struct Response {
    int status = 0;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

// Blocking IPv4 loopback socket; a failed connect is recorded as a test failure but the fd is
// still returned. The 20-second receive timeout keeps a stalled server from hanging the test.
int connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "connect";
    timeval tv{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Sends one request and reads the answer; with `body_limit`, stops reading
// (and drops the connection) after that many body bytes.
Response request(int port, const std::string& method, const std::string& target, const std::string& extra_headers = "",
                 std::string host = "", std::size_t body_limit = SIZE_MAX) {
    if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
    int fd = connect_to(port);
    // Connection: close lets reading until EOF collect the whole answer. The Origin matches the
    // one the fixture starts the server with.
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: " + host +
                      "\r\nOrigin: nabrisk://localhost\r\nConnection: close\r\n" + extra_headers + "\r\n";
    EXPECT_EQ(write(fd, req.data(), req.size()), ssize_t(req.size()));
    std::string raw;
    char buf[65536];
    std::size_t header_end = std::string::npos;
    while (true) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        raw.append(buf, size_t(n));
        // The header end may arrive across several reads, so it is searched for again after each
        // read until found.
        if (header_end == std::string::npos) header_end = raw.find("\r\n\r\n");
        // Body bytes so far are raw.size() minus header_end minus the 4 bytes of CRLFCRLF. With a
        // 3 MiB limit the loop stops after at least 3145728 body bytes instead of reading 3 GiB.
        if (header_end != std::string::npos && raw.size() - header_end - 4 >= body_limit) break;
    }
    close(fd);
    Response r;
    if (header_end == std::string::npos) return r;
    std::string head = raw.substr(0, header_end);
    r.body = raw.substr(header_end + 4);
    std::smatch m;
    if (std::regex_search(head, m, std::regex("^HTTP/1\\.1 (\\d{3})"))) r.status = std::stoi(m[1]);
    // Header lines start after the status line. Each is split at its first colon, the name is
    // lower-cased and leading spaces are dropped from the value, and a repeated name keeps its
    // last value.
    std::size_t at = head.find("\r\n");
    while (at != std::string::npos) {
        std::size_t next = head.find("\r\n", at + 2);
        std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (auto& c : name) c = char(std::tolower(c));
            r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        }
        at = next;
    }
    return r;
}

// Encodes every byte except letters, digits and -_.~, so '/' becomes %2F and a whole path travels
// as one segment; é in UTF-8 becomes %C3%A9.
std::string encode_component(const std::string& s) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out.push_back(char(c));
        else out += std::string("%") + hex[c >> 4] + hex[c & 15];
    }
    return out;
}

class AssetServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = app::AssetServer::start("nabrisk://localhost");
        ASSERT_TRUE(started.ok()) << started.error();
        server = std::move(started).value();
        std::smatch m;
        base = server->base_url();
        ASSERT_TRUE(std::regex_match(base, m, std::regex("http://127\\.0\\.0\\.1:(\\d+)/([0-9a-f]{32})/")));
        port = std::stoi(m[1]);
        token = m[2];
    }
    // The token segment followed by the whole absolute path as one encoded segment, so /tmp/x.mp4
    // gives /TOKEN/%2Ftmp%2Fx.mp4.
    std::string target(const std::string& path) { return "/" + token + "/" + encode_component(path); }

    std::unique_ptr<app::AssetServer> server;
    std::string base, token;
    int port = 0;
    test::TempDir dir;
};

}  // namespace

TEST_F(AssetServerTest, WholeFileRangesAndRefusals) {
    std::string content;
    // 100000 bytes cycling through a to z, so any slice can be checked against content.substr.
    for (int i = 0; i < 100000; ++i) content += char('a' + i % 26);
    // Spaces, '#', parentheses and a non-ASCII letter in the name must all survive encoding and
    // decoding.
    std::string path = dir / "My Clip #1 (é).mp4";
    test::write_file(path, content);

    Response whole = request(port, "GET", target(path));
    EXPECT_EQ(whole.status, 200);
    EXPECT_TRUE(whole.body == content) << whole.body.size();
    EXPECT_EQ(whole.headers["content-type"], "video/mp4");
    EXPECT_EQ(whole.headers["content-length"], "100000");
    EXPECT_EQ(whole.headers["accept-ranges"], "bytes");
    EXPECT_EQ(whole.headers["access-control-allow-origin"], "nabrisk://localhost");
    EXPECT_NE(whole.headers["access-control-expose-headers"].find("Content-Range"), std::string::npos);

    // Range ends are inclusive: bytes=10-19 is the 10 bytes at offsets 10 through 19.
    Response part = request(port, "GET", target(path), "Range: bytes=10-19\r\n");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, content.substr(10, 10));
    EXPECT_EQ(part.headers["content-range"], "bytes 10-19/100000");
    EXPECT_EQ(part.headers["content-length"], "10");

    Response open_end = request(port, "GET", target(path), "Range: bytes=99990-\r\n");
    EXPECT_EQ(open_end.status, 206);
    EXPECT_EQ(open_end.body, content.substr(99990));
    // A suffix range counts from the end: -5 of 100000 bytes is offsets 99995 through 99999.
    Response suffix = request(port, "GET", target(path), "Range: bytes=-5\r\n");
    EXPECT_EQ(suffix.body, content.substr(99995));
    EXPECT_EQ(suffix.headers["content-range"], "bytes 99995-99999/100000");

    // Offset 100000 is past the last byte, 99999, so the range cannot be satisfied and
    // Content-Range gives only the total.
    Response beyond = request(port, "GET", target(path), "Range: bytes=100000-\r\n");
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(beyond.headers["content-range"], "bytes */100000");

    Response head = request(port, "HEAD", target(path));
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers["content-length"], "100000");
    EXPECT_EQ(head.body, "");

    std::string empty = dir / "empty.json";
    test::write_file(empty, "");
    Response nothing = request(port, "GET", target(empty));
    EXPECT_EQ(nothing.status, 200);
    EXPECT_EQ(nothing.headers["content-length"], "0");
    EXPECT_EQ(nothing.headers["content-type"], "application/json");

    // The encoder turns % into %25 and ? into %3F; a second decode would turn %41 into A and look
    // for a different name.
    std::string odd = dir / "50%41 off?.json";  // escapes and '?' in a name: decoded once only
    test::write_file(odd, "{}");
    Response odd_answer = request(port, "GET", target(odd));
    EXPECT_EQ(odd_answer.status, 200);
    EXPECT_EQ(odd_answer.body, "{}");

    EXPECT_EQ(request(port, "GET", target(dir / "missing.ogg")).status, 404);
    EXPECT_EQ(request(port, "GET", target(dir.path())).status, 404);  // a folder
    // A wrong token gets 404, the same answer as a missing file.
    EXPECT_EQ(request(port, "GET", "/" + std::string(32, '0') + "/" + encode_component(path)).status, 404);
    EXPECT_EQ(request(port, "GET", target(path), "", "localhost:" + std::to_string(port)).status, 403);
    EXPECT_EQ(request(port, "GET", target(path), "", "attacker.example").status, 403);
    // POST and DELETE get 405 even for a file that exists.
    EXPECT_EQ(request(port, "POST", target(path), "Content-Length: 0\r\n").status, 405);
    EXPECT_EQ(request(port, "DELETE", target(path)).status, 405);
}

// A file past 2 GiB (sparse, so it costs no disk): ranges near its end are
// served, and a client that leaves early does not stop the server.
TEST_F(AssetServerTest, LargeFileStreamsAndSurvivesDroppedClients) {
    std::string path = dir / "big.webm";
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // 3 GiB is 3221225472 bytes. ftruncate makes the file sparse and only the last 4 bytes are
    // written, so everything before them reads as zero.
    const off_t size = off_t(3) * 1024 * 1024 * 1024;
    ASSERT_EQ(ftruncate(fd, size), 0);
    ASSERT_EQ(pwrite(fd, "END!", 4, size - 4), 4);
    close(fd);

    // bytes=0- announces all 3221225472 bytes, but the reader closes after 3 MiB; the next
    // requests show the server kept running.
    Response first = request(port, "GET", target(path), "Range: bytes=0-\r\n", "", 3 * 1024 * 1024);
    EXPECT_EQ(first.status, 206);
    EXPECT_EQ(first.headers["content-range"], "bytes 0-3221225471/3221225472");
    EXPECT_EQ(first.headers["content-length"], "3221225472");
    EXPECT_GE(first.body.size(), 3u * 1024 * 1024);

    // 3221225472 - 3221225000 = 472 bytes, whose last 4, at body offset 468, are END!.
    Response tail = request(port, "GET", target(path), "Range: bytes=3221225000-\r\n");
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body.size(), 472u);
    EXPECT_EQ(tail.body.substr(468), "END!");

    // The suffix -4 covers offsets 3221225468 through 3221225471, again END!.
    Response again = request(port, "GET", target(path), "Range: bytes=-4\r\n");
    EXPECT_EQ(again.body, "END!");
}
