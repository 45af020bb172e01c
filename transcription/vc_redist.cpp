/*
 * Downloads the Visual C++ runtime installer into a folder, checks that the file looks like a real
 * Windows program, and hands it to the system's default opener. install_vc_redist finds the app
 * data folder and the configured address. install_vc_redist_in then removes any earlier installer,
 * downloads a new one and checks its size and first two bytes. If both checks pass it launches the
 * file; otherwise it deletes the file and answers with the corruption message.
 */
#include "transcription/vc_redist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folders.h"
#include "platform/fs.h"
#include "shell/paths.h"
#include "shell/settings.h"
#include "shell/text.h"

namespace nabrisk::transcription {
namespace {

constexpr const char kInstallerName[] = "vc_redist.x64.exe";
// A real installer is several megabytes; anything under this is an error page
// or a truncated download.
constexpr off_t kMinInstallerBytes = 1000000;

// Exactly the first two bytes, or the error text of a failed read.
Result<std::string> read_first_two_bytes(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(os_error_text(errno));
    std::string bytes(2, '\0');
    size_t got = 0;
    int error = 0;
    while (got < 2) {
        ssize_t n = ::read(fd, bytes.data() + got, 2 - got);
        // A read interrupted by a signal is retried. Any other failure is kept and ends the loop,
        // and a zero read at end of file also ends it, leaving got below 2.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = errno;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (error) return err(os_error_text(error));
    if (got < 2) return err("failed to fill whole buffer");
    return bytes;
}

}  // namespace

Status vc_launch_error(const Status& opened) {
    // A successful open gives an empty success Status. Only a failure gets the launch prefix.
    if (opened) return {};
    return err("couldn't launch the VC++ installer: " + opened.error());
}

std::string vc_corrupted_message(const std::string& url) {
    return "The VC++ installer download appears corrupted (possibly blocked by antivirus). Install it manually from " +
           url;
}

std::string vc_corrupted_message() { return vc_corrupted_message(settings::get(settings::Setting::VcRedistUrl)); }

Result<Json> install_vc_redist_in(AppHandle& app, const std::string& folder, const std::string& url,
                                  const media::DownloadOptions& options) {
    if (auto made = platform::create_dir_all(folder); !made) return std::move(made).take_error();
    const std::string installer = paths::join(folder, kInstallerName);
    // An old installer must never be launched after a failed download.
    ::unlink(installer.c_str());

    if (auto downloaded = media::download_file(app, url, installer, "vc-redist", options); !downloaded)
        return std::move(downloaded).take_error();

    struct stat st;
    if (::stat(installer.c_str(), &st) != 0) return err(os_error_text(errno));
    auto head = read_first_two_bytes(installer);
    if (!head) return std::move(head).take_error();

    // Both tests must pass. A 500-byte error page fails the size test, and a 2 MB file that does
    // not start with the executable header "MZ" fails the head test. Either way the file is
    // unlinked, so it can never be launched later.
    if (st.st_size >= kMinInstallerBytes && *head == "MZ") {
        if (auto launched = vc_launch_error(app.open_with_default(utf8_lossy(installer))); !launched)
            return std::move(launched).take_error();
        // JSON null is the success answer.
        return Json(nullptr);
    }
    ::unlink(installer.c_str());
    return err(vc_corrupted_message(url));
}

Result<Json> install_vc_redist(AppHandle& app) {
    auto folder = platform::app_data_dir();
    if (!folder) return err("unknown path");
    return install_vc_redist_in(app, *folder, settings::get(settings::Setting::VcRedistUrl),
                                media::program_download_options());
}

}  // namespace nabrisk::transcription
