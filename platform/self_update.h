#pragma once
// Self-update: read the update manifest, download the offered package
// beside the executable, verify its minisign signature and replace the
// executable with it. Everything takes its endpoint, public key and
// executable path from an UpdaterConfig, so the steps run against any
// server, key and file.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/semver.h"
#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk::platform::self_update {

// The package of an update on Linux: the executable itself.
inline constexpr std::string_view kTarget = "linux-x86_64";

struct UpdaterConfig {
    std::string endpoint;         // the manifest's address
    std::string public_key;       // base64 of a minisign public-key file
    std::string current_version;  // the running version
    std::string executable;       // the file an update replaces
    std::string target{kTarget};  // key of `platforms` in the manifest
    std::string user_agent = "Nabrisk";
    bool allow_plain_http = false;  // local test servers only
};

struct Offer {
    std::string version;
    std::string notes;
    std::optional<std::string> date;  // `pub_date` as given
    std::string url;
    std::string signature;  // base64 of the minisign signature file
};

// {version, notes, date} as the page gets it.
Json offer_json(const Offer& offer);

// Reads a manifest and compares its version with the running one: an offer
// when the manifest's version is newer, none otherwise. A manifest without a
// url or a decodable signature for the target fails either way.
Result<std::optional<Offer>> read_manifest(const Json& manifest, const UpdaterConfig& config);

// GETs the endpoint and reads the manifest.
Result<std::optional<Offer>> check(const UpdaterConfig& config);

// Downloads the offered package into a new hidden file beside the
// executable and verifies it. Answers that file's path; on any failure the
// file is gone.
Result<std::string> download(const UpdaterConfig& config, const Offer& offer);

// Verifies the downloaded package once more and puts it in the executable's
// place (mode 0755, one rename). On failure the executable is untouched and
// the package file removed.
Status install(const UpdaterConfig& config, const Offer& offer, const std::string& package_path);

// The plugin's state between calls: the last check's offer and a package
// downloaded but not yet installed.
class Updater {
public:
    explicit Updater(UpdaterConfig config);
    ~Updater();

    Result<Json> check();  // the offer as JSON, or null
    Status download();
    Status install();
    Status download_and_install();

private:
    void drop_package_locked();
    Status download_locked();
    Status install_locked();

    std::mutex mutex_;
    UpdaterConfig config_;
    std::optional<Offer> offer_;
    std::optional<std::string> package_;
};

}  // namespace nabrisk::platform::self_update
