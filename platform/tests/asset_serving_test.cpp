// Range parsing, content types, dropped-file lists and asset-request checks.
#include <gtest/gtest.h>

#include "platform/asset_request.h"
#include "platform/http_range.h"
#include "platform/mime.h"
#include "platform/uri_list.h"

using namespace nabrisk::platform;
using Kind = ByteRange::Kind;

// Each case pairs a Range header with a file size. first and last are inclusive byte offsets,
// checked only when the answer is Partial.
TEST(HttpRange, Cases) {
    struct Case {
        const char* header;
        std::uint64_t size;
        Kind kind;
        std::uint64_t first, last;
    };
    // The table fixes parse_range's rules: an open end runs to size-1, and a suffix takes the last
    // N bytes, capped at the file. An end past the file is clamped. A start at or past the end, or
    // a zero suffix, is Unsatisfiable. Another unit, several ranges or any malformed text falls
    // back to Whole. For example, "bytes=-100" with size 1000 gives 900..999.
    const Case cases[] = {
        {"bytes=0-99", 1000, Kind::Partial, 0, 99},
        {"bytes=100-", 1000, Kind::Partial, 100, 999},         // open end, as media players ask
        {"bytes=-100", 1000, Kind::Partial, 900, 999},         // suffix
        {"bytes=-5000", 1000, Kind::Partial, 0, 999},          // suffix longer than the file
        {"bytes=990-5000", 1000, Kind::Partial, 990, 999},     // end clamped
        {"bytes=999-999", 1000, Kind::Partial, 999, 999},      // last byte
        {"BYTES = 5-9", 1000, Kind::Partial, 5, 9},            // unit case, blanks
        {"bytes=3000000000-", 4000000000, Kind::Partial, 3000000000, 3999999999},  // past 2 GiB
        {"bytes=1000-", 1000, Kind::Unsatisfiable, 0, 0},      // start at the end
        {"bytes=2000-3000", 1000, Kind::Unsatisfiable, 0, 0},  // start past the end
        {"bytes=-0", 1000, Kind::Unsatisfiable, 0, 0},         // zero suffix
        {"bytes=0-", 0, Kind::Unsatisfiable, 0, 0},            // empty file
        {"", 1000, Kind::Whole, 0, 0},
        {"items=0-10", 1000, Kind::Whole, 0, 0},
        {"bytes=0-10,20-30", 1000, Kind::Whole, 0, 0},  // several ranges: whole file
        {"bytes=10-5", 1000, Kind::Whole, 0, 0},        // reversed: malformed, ignored
        {"bytes=a-5", 1000, Kind::Whole, 0, 0},
        {"bytes=+1-5", 1000, Kind::Whole, 0, 0},
        {"bytes=5", 1000, Kind::Whole, 0, 0},
        {"bytes=99999999999999999999-", 1000, Kind::Whole, 0, 0},  // overflow
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        ByteRange r = parse_range(c.header, c.size);
        EXPECT_EQ(r.kind, c.kind);
        if (c.kind == Kind::Partial) {
            EXPECT_EQ(r.first, c.first);
            EXPECT_EQ(r.last, c.last);
            // length() counts inclusively, so 0..99 is 100 bytes.
            EXPECT_EQ(r.length(), c.last - c.first + 1);
        }
    }
}

TEST(MimeType, ByExtension) {
    // Extensions match regardless of case, as Clip.MP4 shows. Unknown extensions, no extension and
    // dot-files all fall back to application/octet-stream.
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-Ab12Cd34.js", "text/javascript"},
        {"/assets/index-Ab12Cd34.css", "text/css"},
        {"/nabrisk.svg", "image/svg+xml"},
        {"/assets/Beep_Marker-x.wav", "audio/wav"},
        {"/v/Clip.MP4", "video/mp4"},
        {"/v/a.mkv", "video/x-matroska"},
        {"/v/a.webm", "video/webm"},
        {"/v/a.mov", "video/quicktime"},
        {"/c/track_0.ogg", "audio/ogg"},
        {"/c/thumbs.json", "application/json"},
        {"/c/thumbs_000.jpg", "image/jpeg"},
        {"/c/track_0.peaks", "application/octet-stream"},
        {"/c/noextension", "application/octet-stream"},
        {"/c/.hidden", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for_path(path), type) << path;
}

TEST(UriList, LocalPathsInOrder) {
    // The list mixes a comment, a blank line, a remote URL, a foreign host and bad escapes. Only
    // local file URIs should survive, percent-decoded, in their original order.
    const std::string list =
        "# dragged from the file manager\r\n"
        "file:///home/u/My%20Clips/b.mp4\r\n"
        "file:///home/u/a.mkv\r\n"
        "\r\n"
        "https://example.com/x.mp4\r\n"
        "file://localhost/tmp/%C3%A9t%C3%A9.mov\r\n"
        "file://otherhost/tmp/x.mp4\r\n"
        "file:///tmp/bad%zz.mp4\r\n"
        "file:///tmp/nul%00.mp4\r\n"
        "FILE:///tmp/last%23hash.mp4";  // no final line break, escaped '#'
    // Dropped: the https line, otherhost, the malformed %zz and the one that decodes to NUL. Kept:
    // an empty host or localhost, and a scheme written in any case.
    EXPECT_EQ(paths_from_uri_list(list),
              (std::vector<std::string>{"/home/u/My Clips/b.mp4", "/home/u/a.mkv", "/tmp/\xC3\xA9t\xC3\xA9.mov",
                                        "/tmp/last#hash.mp4"}));
    // Bare LF line endings are accepted as well as CRLF.
    EXPECT_EQ(paths_from_uri_list("file:///a\nfile:///b\n"), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_TRUE(paths_from_uri_list("just some text").empty());
}

TEST(AssetRequest, Checks) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    // The Host header defaults to the exact address and port the server is told to expect.
    auto resolve = [&](std::string_view method, std::string_view path, std::string_view host = "127.0.0.1:4242") {
        return resolve_asset_request(method, path, host, token, 4242);
    };
    // The server hands over the decoded path: "/TOKEN/" + the file's own path.
    auto good = resolve("GET", "/" + token + "//home/u/My Clip #1?.mp4");
    EXPECT_EQ(good.status, 200);
    // Everything after the token and its slash is the file path, so '#', '?' and spaces stay
    // literal.
    EXPECT_EQ(good.path, "/home/u/My Clip #1?.mp4");
    // %41 stays as it is, because the path is decoded once, by the server, and not again here.
    EXPECT_EQ(resolve("GET", "/" + token + "//home/u/50%41.mp4").path, "/home/u/50%41.mp4");  // no second decoding
    EXPECT_EQ(resolve("HEAD", "/" + token + "//a").status, 200);
    // Only GET and HEAD are accepted; other methods get 405.
    EXPECT_EQ(resolve("POST", "/" + token + "//a").status, 405);
    EXPECT_EQ(resolve("OPTIONS", "/" + token + "//a").status, 405);
    // Host must match exactly. Another name, even localhost, another port or an empty Host gives
    // 403.
    EXPECT_EQ(resolve("GET", "/" + token + "//a", "localhost:4242").status, 403);
    EXPECT_EQ(resolve("GET", "/" + token + "//a", "evil.example:4242").status, 403);
    EXPECT_EQ(resolve("GET", "/" + token + "//a", "127.0.0.1:4243").status, 403);
    EXPECT_EQ(resolve("GET", "/" + token + "//a", "").status, 403);
    // A wrong token, nothing after the token, or a path that is not absolute answers 404.
    EXPECT_EQ(resolve("GET", "/ffffffffffffffffffffffffffffffff//a").status, 404);  // wrong token
    EXPECT_EQ(resolve("GET", "/" + token).status, 404);
    EXPECT_EQ(resolve("GET", "/" + token + "/").status, 404);
    EXPECT_EQ(resolve("GET", "/" + token + "/a").status, 404);  // not absolute
    EXPECT_EQ(resolve("GET", "/" + token + "relative.mp4").status, 404);
    // A NUL byte inside the path is refused with 404.
    EXPECT_EQ(resolve("GET", "/" + token + "//a" + std::string(1, '\0') + "b").status, 404);

    // Each token is 32 lower-case hex characters, and two calls give different tokens.
    std::string t1 = new_asset_token(), t2 = new_asset_token();
    EXPECT_EQ(t1.size(), 32u);
    EXPECT_EQ(t1.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(t1, t2);
}
