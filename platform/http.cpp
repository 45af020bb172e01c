/*
 * Runs HTTP GETs over one libcurl easy handle and follows redirects by hand, so each hop's address
 * is checked against the scheme rules before it is fetched. get normalises the address, configures
 * the handle, then loops: each curl_easy_perform feeds on_header and on_body through a shared
 * Transfer record, and at the end of each head on_header marks either a redirect or the final
 * head. After perform returns, the loop turns recorded handler refusals, libcurl errors or a
 * validated redirect target into a Failure, success or another pass. get_body builds on get to
 * collect a capped body.
 */
#include "platform/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <strings.h>

#include "shell/text.h"

#include "nabrisk/build_settings.h"

namespace nabrisk::platform::http {
namespace {

// Ten redirects are followed; a redirect returned by the eleventh request fails with "too many
// redirects".
constexpr int kMaxRedirects = 10;

// call_once runs the library initialisation at most once, even when several threads call get at
// the same time; its return code is not checked.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// 300 and 304 are not listed, so those responses become the final head and are handed to on_head.
bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string scheme_of(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos) return {};
    std::string s = url.substr(0, colon);
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Parses and normalises an absolute http(s) address ("http://h" -> "http://h/").
Result<std::string> normalise(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) throw std::bad_alloc();
    if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
        return err(std::string("builder error: ") + curl_url_strerror(rc));
    char* out = nullptr;
    if (CURLUcode rc = curl_url_get(u.get(), CURLUPART_URL, &out, 0); rc != CURLUE_OK)
        return err(std::string("builder error: ") + curl_url_strerror(rc));
    std::string normalised = out;
    curl_free(out);
    std::string scheme = scheme_of(normalised);
    if (scheme != "http" && scheme != "https")
        return err("builder error for url (" + normalised + "): URL scheme is not allowed");
    return normalised;
}

// `reference` resolved against `base` (an absolute http(s) address).
std::optional<std::string> resolve(const std::string& base, const std::string& reference) {
    // Setting a URL on a handle that already holds one makes libcurl resolve the second as a
    // reference against the first, so a relative Location becomes absolute. Any parse failure
    // gives nullopt.
    std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
    if (!u) throw std::bad_alloc();
    if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, reference.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* out = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return std::nullopt;
    std::string resolved = out;
    curl_free(out);
    return resolved;
}

// State shared between the get loop and both callbacks for one call; get resets the per-request
// fields before each perform, and each status line clears reason and location.
struct Transfer {
    CURL* handle = nullptr;
    const HeadHandler* on_head = nullptr;
    const ChunkHandler* on_chunk = nullptr;
    std::string url;
    std::string reason;
    std::string location;
    bool head_done = false;
    bool redirect = false;
    std::string redirect_to;
    std::optional<std::string> handler_error;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * count;
    std::string_view line(data, len);
    // A status line starts a new response, such as the real head after a "100 Continue", so fields
    // from the earlier response are dropped.
    if (line.starts_with("HTTP/")) {
        // "HTTP/1.1 404 Not Found\r\n": keep the reason phrase.
        t->reason.clear();
        t->location.clear();
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            auto sp2 = line.find(' ', sp + 1);
            if (sp2 != std::string_view::npos) {
                std::string_view reason = line.substr(sp2 + 1);
                while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.remove_suffix(1);
                t->reason = std::string(reason);
            }
        }
        return len;
    }
    // Matches the header name case-insensitively; the length test requires at least one byte after
    // the colon.
    if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
        t->location = std::string(trim_ascii(line.substr(9)));
        return len;
    }
    // Only the blank line that ends a head leads to the decision below; every other line is just
    // accepted.
    if (line != "\r\n" && line != "\n") return len;

    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return len;  // interim response; the real head follows
    // A redirect status without a Location header falls through and becomes the final head.
    if (is_redirect_status(status) && !t->location.empty()) {
        // A Location that does not resolve leaves the response as the final one.
        if (auto target = resolve(t->url, t->location)) {
            t->redirect = true;
            t->redirect_to = *target;
            return len;
        }
    }
    // head_done is set before on_head runs, so a later libcurl error is classed as a Body failure
    // and on_body starts passing chunks on.
    t->head_done = true;
    curl_off_t length = -1;
    curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // libcurl reports an unknown length as -1; both -1 and 0 give total 0.
    Head head{status, t->reason, length > 0 ? static_cast<std::uint64_t>(length) : 0, t->url};
    // Returning 0 makes libcurl abort the transfer with an error code, so get checks handler_error
    // before rc to pass on the handler's own text.
    if (auto s = (*t->on_head)(head); !s) {
        t->handler_error = s.error();
        return 0;
    }
    return len;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * count;
    // Chunks are dropped until a final head has been accepted; this also drops a redirect's own
    // body.
    if (t->redirect || !t->head_done) return len;  // a redirect's own body is dropped
    if (auto s = (*t->on_chunk)(std::string_view(data, len)); !s) {
        t->handler_error = s.error();
        return 0;
    }
    return len;
}

// A timeout is reported as a stall using the configured window, e.g. 60 gives "transfer stalled
// (less than 1 byte/s for 60 s)"; other errors use libcurl's buffered message, or the generic text
// for the code.
std::string detail_of(CURLcode rc, const char* errbuf, long stall_seconds) {
    if (rc == CURLE_OPERATION_TIMEDOUT)
        return "transfer stalled (less than 1 byte/s for " + std::to_string(stall_seconds) + " s)";
    if (errbuf && *errbuf) return errbuf;
    return curl_easy_strerror(rc);
}

}  // namespace

// Covers only the 3xx, 4xx and 5xx codes listed here; any other code, 200 included, gives "".
std::string_view canonical_reason(long status) {
    switch (status) {
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

// The server's phrase wins when it differs from the standard one: a 404 with phrase "Nope" gives
// "(404 Nope)". An empty phrase gives "(404 Not Found)", and 599 with no phrase gives "(599
// <unknown status code>)".
std::string status_error_text(const Head& head) {
    if (head.status < 400 || head.status > 599) return {};
    std::string text = head.status < 500 ? "HTTP status client error (" : "HTTP status server error (";
    text += std::to_string(head.status) + " ";
    std::string_view standard = canonical_reason(head.status);
    if (!head.reason.empty() && head.reason != standard)
        text += head.reason;
    else if (!standard.empty())
        text += standard;
    else
        text += "<unknown status code>";
    text += ") for url (" + head.url + ")";
    return text;
}

std::optional<Failure> get(const std::string& url, const Options& options, const HeadHandler& on_head,
                           const ChunkHandler& on_chunk) {
    global_init();
    auto normalised = normalise(url);
    if (!normalised) return Failure{Failure::Stage::Request, normalised.error()};
    std::string current = *normalised;
    // The https-only rule is checked on the first address before a handle is created; redirect
    // targets are checked in the loop.
    if (options.https_only && scheme_of(current) != "https")
        return Failure{Failure::Stage::Request,
                       "builder error for url (" + current + "): only https addresses are allowed for program downloads"};

    // Failing to create a handle throws rather than returning a Failure.
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) throw std::bad_alloc();
    CURL* h = handle.get();
    // The error buffer lives for the whole call because the handle writes into it during each
    // perform; it is emptied before each pass.
    char errbuf[CURL_ERROR_SIZE];
    Transfer t;
    t.handle = h;
    t.on_head = &on_head;
    t.on_chunk = &on_chunk;

    // Keeps libcurl from using signals for its timeouts, which matters when get runs on a worker
    // thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, build::kProductName);
    // Automatic following stays off because the loop below must validate each target first.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // The protocol list backs the scheme checks inside libcurl itself.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, options.https_only ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // Together with the next option, a transfer moving under 1 byte/s for stall_seconds is aborted
    // with a timeout code.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options.stall_seconds);
    if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());

    for (int redirects = 0;; ++redirects) {
        // Per-request fields start clean on each pass so a previous hop's redirect flag or head
        // cannot leak into this one.
        t.url = current;
        t.reason.clear();
        t.head_done = false;
        t.redirect = false;
        t.redirect_to.clear();
        errbuf[0] = '\0';
        curl_easy_setopt(h, CURLOPT_URL, current.c_str());
        CURLcode rc = curl_easy_perform(h);
        // Checked before rc because an aborting callback also makes perform return an error.
        if (t.handler_error) return Failure{Failure::Stage::Callback, *t.handler_error};
        if (rc != CURLE_OK) {
            std::string detail = detail_of(rc, errbuf, options.stall_seconds);
            // A failure after the final head reached on_head counts as a body failure; before
            // that, as a request failure.
            if (t.head_done)
                return Failure{Failure::Stage::Body,
                               "request or response body error for url (" + current + "): " + detail};
            return Failure{Failure::Stage::Request, "error sending request for url (" + current + "): " + detail};
        }
        if (!t.redirect) {
            if (!t.head_done) {
                // No head reached the handler (should not happen after a clean transfer).
                return Failure{Failure::Stage::Request,
                               "error sending request for url (" + current + "): no response received"};
            }
            return std::nullopt;
        }
        std::string next = t.redirect_to;
        // Example: the eleventh pass returns a redirect while redirects is 10, and 11 > 10 ends
        // the call.
        if (redirects + 1 > kMaxRedirects)
            return Failure{Failure::Stage::Request, "error following redirect for url (" + next + "): too many redirects"};
        // next is already absolute from resolve; these checks give the page's error text for a
        // target with a disallowed scheme, such as plain http under https_only.
        std::string scheme = scheme_of(next);
        if (options.https_only && scheme != "https")
            return Failure{Failure::Stage::Request,
                           "error following redirect for url (" + next +
                               "): only https addresses are allowed for program downloads"};
        if (scheme != "http" && scheme != "https")
            return Failure{Failure::Stage::Request,
                           "error following redirect for url (" + next + "): URL scheme is not allowed"};
        current = next;
    }
}

// Every head is accepted whatever its status, so error pages are collected as bodies too. Each
// chunk is checked before it is appended: with max_bytes 10 and 8 bytes held, a 4-byte chunk is
// refused.
Result<std::string> get_body(const std::string& url, const Options& options, std::size_t max_bytes) {
    std::string body;
    auto failure = get(
        url, options, [](const Head&) -> Status { return {}; },
        [&](std::string_view chunk) -> Status {
            if (body.size() + chunk.size() > max_bytes) return err("error decoding response body");
            body.append(chunk);
            return {};
        });
    if (!failure) return body;
    // Request failures keep the client's text; Body and Callback failures both become the decoding
    // error.
    if (failure->stage == Failure::Stage::Request) return err(failure->text);
    return err("error decoding response body");
}

}  // namespace nabrisk::platform::http
