/*
 * Streams one HTTP GET into a ".part" file beside the destination, hashes the body with SHA-256
 * when a digest is expected, and renames the file over the destination only once the body is
 * complete, flushed and matching. The head callback checks the status, records the total and
 * creates the temporary file. The chunk callback writes, hashes, counts bytes and sends throttled
 * download_progress events. Both lambdas share the Fd, the counters, the digest and the last event
 * time, so the head must arrive before any chunk. One last event follows the rename.
 */
#include "media/downloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/sha256.h"
#include "shell/paths.h"
#include "shell/settings.h"
#include "platform/file_io.h"
#include "shell/text.h"

namespace nabrisk::media {
namespace {

using Clock = std::chrono::steady_clock;

// Events go out after a chunk only once more than 200 ms have passed since
// the previous one (or since the temporary file was created).
constexpr std::int64_t kEventIntervalMs = 201;

// Owns one POSIX descriptor and closes it on destruction or reset. release hands the descriptor
// over so the caller can close it and check the result. Copying is deleted so the descriptor is
// closed only once.
class Fd {
public:
    Fd() = default;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

}  // namespace

Json download_progress_json(const DownloadProgress& progress) {
    Json payload = Json::object();
    payload["kind"] = progress.kind;
    payload["downloaded"] = progress.downloaded;
    payload["total"] = progress.total;
    return payload;
}

std::string serialize_download_progress(const DownloadProgress& progress) {
    return to_compact_json(download_progress_json(progress));
}

std::string part_path(const std::string& dest) {
    std::string stem = paths::file_stem(dest).value_or("");
    std::string parent = paths::parent(dest).value_or("");
    return paths::join(parent, stem + ".part");
}

DownloadOptions default_download_options() {
    DownloadOptions options;
    options.http.ca_file = settings::test_value("NABRISK_TEST_CA_FILE");
    return options;
}

DownloadOptions program_download_options() {
    DownloadOptions options = default_download_options();
    options.http.https_only = true;
    return options;
}

// No expected digest is set, so any body is accepted.
Status download_with_progress(AppHandle& app, const std::string& url, const std::string& dest,
                              const std::string& kind) {
    return download_file(app, url, dest, kind, default_download_options());
}

Status download_file(AppHandle& app, const std::string& url, const std::string& dest, const std::string& kind,
                     const DownloadOptions& options) {
    // open and rename take c_str(), so an embedded NUL would silently cut the path short; it is
    // refused before any request.
    if (dest.find('\0') != std::string::npos) return err("path contains a NUL byte");
    const std::string temp = part_path(dest);
    // total stays 0 until the head reports one.
    DownloadProgress progress{kind, 0, 0};
    Fd file;
    Clock::time_point last_event;
    std::optional<platform::Sha256> digest;
    // The hash is computed only when a checksum is expected.
    if (options.sha256) digest.emplace();

    // A non-empty status text aborts before the temporary file exists. O_TRUNC discards anything
    // an earlier attempt left at the same part path.
    auto on_head = [&](const platform::http::Head& head) -> Status {
        if (std::string status = platform::http::status_error_text(head); !status.empty())
            return err("download failed: " + status);
        progress.total = head.total;
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return err(os_error_text(errno));
        file.reset(fd);
        last_event = Clock::now();
        return {};
    };
    // Example: chunks arriving 0, 150 and 210 ms after the head give one event, for the 210 ms
    // chunk (210 >= 201), and the next 200 ms window is measured from there.
    auto on_chunk = [&](std::string_view chunk) -> Status {
        if (auto written = platform::write_all(file.get(), chunk); !written) return written;
        if (digest) digest->update(chunk);
        progress.downloaded += chunk.size();
        auto now = Clock::now();
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_event).count();
        if (elapsed >= kEventIntervalMs) {
            app.emit("download_progress", download_progress_json(progress));
            last_event = now;
        }
        return {};
    };

    // Only request-stage failures get the "download failed:" prefix; other failures pass their
    // text unchanged.
    if (auto failure = platform::http::get(url, options.http, on_head, on_chunk)) {
        if (failure->stage == platform::http::Failure::Stage::Request) return err("download failed: " + failure->text);
        return err(failure->text);
    }

    // Flush to disk before the rename, so dest never names a half-written file.
    if (::fsync(file.get()) != 0 && errno != EINVAL) return err(os_error_text(errno));
    // release() comes first so the Fd destructor does not close the same descriptor a second time.
    if (::close(file.release()) != 0) return err(os_error_text(errno));

    // On a mismatch the .part file stays and dest is not touched.
    if (digest) {
        std::string actual = digest->hex_digest();
        if (actual != *options.sha256)
            return err("checksum mismatch for " + url + ": the download's SHA-256 is " + actual +
                       " but the publisher lists " + *options.sha256);
    }

    if (::rename(temp.c_str(), dest.c_str()) != 0) return err(os_error_text(errno));
    // This final event ignores the throttle and reports every byte written.
    app.emit("download_progress", download_progress_json(progress));
    return {};
}

}  // namespace nabrisk::media
