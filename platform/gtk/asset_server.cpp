/*
 * Serves local files over loopback HTTP from a GLib main loop on a dedicated thread. start builds
 * a State, runs listen on that thread and blocks on a promise until listening has succeeded or
 * failed; the destructor quits the loop and joins the thread. Each request is mapped to a file
 * path by resolve_asset_request using the State's token and port. The file is then answered with
 * headers and, for GET, with a body fed one chunk at a time: every "wrote-chunk" signal appends
 * the next pread chunk, and "finished" closes the descriptor and frees the Stream.
 */
#include "platform/gtk/asset_server.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <thread>

#include "platform/asset_request.h"
#include "platform/http_range.h"
#include "platform/mime.h"

namespace nabrisk::app {

namespace {
// Upper bound on one read and one append, so one answer never holds more than this in memory; a
// 600 KiB range goes out as 256, 256 and 88 KiB.
constexpr std::uint64_t kChunk = 256 * 1024;

// One file answer being written; lives until the message is finished
// (completely sent, or the client went away).
struct Stream {
    // Owned by the Stream and closed only in on_finished.
    int fd = -1;
    // File offset of the next byte to read; it moves forward by what pread actually returned.
    std::uint64_t next = 0;
    std::uint64_t end = 0;  // one past the last byte to send
    // Set after a failed or empty read, so the next call completes the body instead of reading
    // again.
    bool failed = false;
};

// Called once from handle and then once per "wrote-chunk", so only one chunk is pending at a time.
// Completing the body when nothing is left, or after a failure, is what lets libsoup finish the
// message.
void append_next_chunk(SoupServerMessage* msg, Stream* s) {
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (s->failed || s->next >= s->end) {
        soup_message_body_complete(body);
        return;
    }
    // Never reads past the range: with next at 262144 and end at 300000, want is 37856.
    std::uint64_t want = std::min(kChunk, s->end - s->next);
    // Allocated with g_malloc because soup_message_body_append_take takes ownership of the buffer
    // and later frees it with g_free.
    auto* buf = static_cast<char*>(g_malloc(want));
    ssize_t got;
    do {
        // pread takes an explicit offset, so no shared file position is involved; EINTR only
        // repeats the same read.
        got = pread(s->fd, buf, want, off_t(s->next));
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        // The file shrank or cannot be read: the declared length can no
        // longer be met, so the client sees a short answer and retries.
        g_free(buf);
        s->failed = true;
        soup_message_body_complete(body);
        return;
    }
    // A short read advances by what arrived; the rest is read on the next wrote-chunk round.
    s->next += std::uint64_t(got);
    soup_message_body_append_take(body, reinterpret_cast<guchar*>(buf), gsize(got));
}

void on_wrote_chunk(SoupServerMessage* msg, gpointer data) { append_next_chunk(msg, static_cast<Stream*>(data)); }

// Runs once per streamed message, whether the body was fully sent or the client disconnected, so
// it is the one place the descriptor and Stream are released.
void on_finished(SoupServerMessage*, gpointer data) {
    auto* s = static_cast<Stream*>(data);
    if (s->fd >= 0) close(s->fd);
    delete s;
}

}  // namespace

struct AssetServer::State {
    std::string origin;
    std::string token;
    std::uint16_t port = 0;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    SoupServer* server = nullptr;
    std::thread thread;

    // Only the page origin may read answers from script; the exposed headers let it see range
    // information, and no-store keeps answers out of caches.
    void set_common_headers(SoupServerMessage* msg) {
        SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
        soup_message_headers_replace(h, "Access-Control-Allow-Origin", origin.c_str());
        soup_message_headers_replace(h, "Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges");
        soup_message_headers_replace(h, "Vary", "Origin");
        soup_message_headers_replace(h, "Cache-Control", "no-store");
    }

    void refuse(SoupServerMessage* msg, int status) {
        set_common_headers(msg);
        // A 405 answer carries the methods that are accepted, as HTTP requires.
        if (status == 405) soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", "GET, HEAD");
        soup_server_message_set_status(msg, guint(status), nullptr);
        soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "", 0);
    }

    // Resolves the request, opens and checks the file, chooses 200, 206 or 416 from the Range
    // header, and then either stops after headers or starts streaming.
    void handle(SoupServerMessage* msg) {
        const char* method = soup_server_message_get_method(msg);
        const char* host = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Host");
        GUri* uri = soup_server_message_get_uri(msg);
        const char* raw_path = g_uri_get_path(uri);
        auto target = platform::resolve_asset_request(method ? method : "", raw_path ? raw_path : "",
                                                      host ? host : "", token, port);
        // Any non-200 status from the resolver is sent as is, with an empty body.
        if (target.status != 200) return refuse(msg, target.status);

        int fd = open(target.path.c_str(), O_RDONLY | O_CLOEXEC);
        // Permission errors become 403; anything else, such as a missing file, becomes 404.
        if (fd < 0) return refuse(msg, errno == EACCES || errno == EPERM ? 403 : 404);
        struct stat st {};
        // Directories and other non-regular files are answered as missing; the descriptor is
        // closed first because no Stream will own it.
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return refuse(msg, 404);
        }
        const std::uint64_t size = std::uint64_t(st.st_size);
        const char* range_header =
            soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Range");
        platform::ByteRange range = platform::parse_range(range_header ? range_header : "", size);

        set_common_headers(msg);
        SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
        soup_message_headers_replace(h, "Accept-Ranges", "bytes");
        if (range.kind == platform::ByteRange::Kind::Unsatisfiable) {
            close(fd);
            std::string cr = "bytes */" + std::to_string(size);
            soup_message_headers_replace(h, "Content-Range", cr.c_str());
            soup_server_message_set_status(msg, 416, nullptr);
            soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "", 0);
            return;
        }
        std::uint64_t first = 0, end = size;
        if (range.kind == platform::ByteRange::Kind::Partial) {
            // range.last is inclusive: with first 100 and last 199, end is 200 and the
            // Content-Length is 100.
            first = range.first, end = range.last + 1;
            soup_message_headers_set_content_range(h, goffset(range.first), goffset(range.last), goffset(size));
            soup_server_message_set_status(msg, 206, nullptr);
        } else {
            soup_server_message_set_status(msg, 200, nullptr);
        }
        std::string type = platform::mime_type_for_path(target.path);
        soup_message_headers_replace(h, "Content-Type", type.c_str());
        // The length is fixed before any chunk is sent, so a body cut short by a read failure is
        // visibly incomplete to the client.
        soup_message_headers_set_encoding(h, SOUP_ENCODING_CONTENT_LENGTH);
        soup_message_headers_set_content_length(h, goffset(end - first));

        // HEAD and an empty span need no body; the descriptor is closed here because no Stream
        // takes it.
        if (std::string_view(method) == "HEAD" || end == first) {
            close(fd);
            return;
        }
        auto* stream = new Stream{fd, first, end};
        SoupMessageBody* body = soup_server_message_get_response_body(msg);
        // With accumulation off, sent chunks are not kept in the body, so memory stays bounded by
        // kChunk.
        soup_message_body_set_accumulate(body, FALSE);
        // Both signals are connected before the first append so no chunk or finish can be missed.
        g_signal_connect(msg, "wrote-chunk", G_CALLBACK(on_wrote_chunk), stream);
        g_signal_connect(msg, "finished", G_CALLBACK(on_finished), stream);
        append_next_chunk(msg, stream);
    }

    // Static trampoline registered in listen with this State as its user data.
    static void handler(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer self) {
        static_cast<State*>(self)->handle(msg);
    }

    // Runs on the server thread.
    Status listen() {
        server = soup_server_new("server-header", "Nabrisk", nullptr);
        // A null path registers the handler for every request path.
        soup_server_add_handler(server, nullptr, handler, this, nullptr);
        GInetAddress* loopback = g_inet_address_new_from_string("127.0.0.1");
        // Port 0 lets the system pick a free port; the real one is read back from the listening
        // socket below.
        GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
        g_object_unref(loopback);
        GError* error = nullptr;
        gboolean ok = soup_server_listen(server, address, SoupServerListenOptions(0), &error);
        g_object_unref(address);
        if (!ok) {
            std::string text = error ? error->message : "cannot listen";
            g_clear_error(&error);
            return err("asset server: " + text);
        }
        GSList* listeners = soup_server_get_listeners(server);
        if (listeners) {
            GSocketAddress* local = g_socket_get_local_address(G_SOCKET(listeners->data), nullptr);
            if (local) {
                port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
                g_object_unref(local);
            }
        }
        // Frees the list only; the sockets stay owned by the server.
        g_slist_free(listeners);
        if (port == 0) return err("asset server: no port");
        return {};
    }
};

Result<std::unique_ptr<AssetServer>> AssetServer::start(std::string page_origin) {
    auto state = std::make_unique<State>();
    state->origin = std::move(page_origin);
    state->token = platform::new_asset_token();
    // A private context, so the server's sources run only on the server thread and never on the UI
    // loop.
    state->context = g_main_context_new();
    state->loop = g_main_loop_new(state->context, FALSE);
    std::promise<Status> ready;
    auto started = ready.get_future();
    State* s = state.get();
    // The context is pushed as thread default before listen so the server attaches to it. The
    // outcome is reported before the loop runs, and the server is torn down on this same thread
    // after the loop ends.
    s->thread = std::thread([s, &ready] {
        g_main_context_push_thread_default(s->context);
        Status listening = s->listen();
        bool ok = listening.ok();
        ready.set_value(std::move(listening));
        if (ok) g_main_loop_run(s->loop);
        if (s->server) {
            soup_server_disconnect(s->server);
            g_object_unref(s->server);
            s->server = nullptr;
        }
        g_main_context_pop_thread_default(s->context);
    });
    // Blocks until the thread has called set_value, so the thread's reference to `ready` stays
    // valid.
    Status listening = started.get();
    if (!listening) {
        // On failure the thread skipped the loop, so this join returns promptly.
        state->thread.join();
        g_main_loop_unref(state->loop);
        g_main_context_unref(state->context);
        return std::move(listening).take_error();
    }
    return std::unique_ptr<AssetServer>(new AssetServer(std::move(state)));
}

AssetServer::AssetServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

AssetServer::~AssetServer() {
    // Quitting from another thread wakes the server's context; joining before the unrefs keeps the
    // loop and context alive while the thread still uses them.
    g_main_loop_quit(state_->loop);
    if (state_->thread.joinable()) state_->thread.join();
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
}

std::string AssetServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(state_->port) + "/" + state_->token + "/";
}

}  // namespace nabrisk::app
