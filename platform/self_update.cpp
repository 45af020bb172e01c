/*
 * Checks for, downloads and installs a signed update of the running executable. check fetches a
 * size-capped JSON manifest, and read_manifest yields an Offer only for a newer version. download
 * streams the package into a hidden file beside the executable and verifies its minisign
 * signature. install verifies that same file again, makes it executable and renames it over the
 * executable. Updater runs each step under one mutex and holds the offer and any package path;
 * download needs a prior check, install a prior download, and a stale package file is unlinked.
 */
#include "platform/self_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/http_get.h"
#include "platform/minisign.h"
#include "shell/paths.h"
#include "shell/text.h"

namespace nabrisk::platform::self_update {
namespace {

// A manifest is a few lines of JSON; anything far larger is not one.
constexpr std::uint64_t kMaxManifestBytes = 1 << 20;

// The default of UINT64_MAX leaves the package download unlimited; only the manifest fetch passes
// a cap.
HttpGetOptions http_options(const UpdaterConfig& config, std::uint64_t max_body = UINT64_MAX) {
    HttpGetOptions o;
    o.user_agent = config.user_agent;
    o.allow_plain_http = config.allow_plain_http;
    o.max_body_bytes = max_body;
    return o;
}

Result<std::optional<std::string>> optional_text(const Json& object, const char* key) {
    auto it = object.find(key);
    // An absent key and a JSON null both give none; only a present non-string value is an error.
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return err(std::string("invalid update manifest: `") + key + "` is not a string");
    return std::optional<std::string>(it->get<std::string>());
}

// Loops over partial writes and EINTR. The Status it returns lets the http_get callback stop the
// download on a write error.
Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return err("could not write the update package: " + os_error_text(errno));
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

struct Keys {
    minisign::PublicKey key;
    minisign::Signature signature;
};

Result<Keys> keys_for(const UpdaterConfig& config, const Offer& offer) {
    // Both are parsed from config and offer on every call, before any file or network use.
    auto key = minisign::parse_public_key_base64(config.public_key);
    if (!key) return err("the update public key is unusable: " + key.error());
    auto sig = minisign::parse_signature_base64(offer.signature);
    if (!sig) return err("the update signature does not decode: " + sig.error());
    return Keys{*key, *sig};
}

// Best effort: syncing the folder makes the rename durable, and any error is ignored.
void sync_folder(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::string folder_of(const std::string& path) {
    auto dir = paths::parent(path);
    // When paths::parent gives nothing or an empty string, the current directory "." is used.
    return dir && !dir->empty() ? *dir : std::string(".");
}

}  // namespace

Json offer_json(const Offer& offer) {
    Json j = Json::object();
    j["version"] = offer.version;
    j["notes"] = offer.notes;
    // A missing pub_date becomes JSON null.
    j["date"] = offer.date ? Json(*offer.date) : Json(nullptr);
    return j;
}

Result<std::optional<Offer>> read_manifest(const Json& manifest, const UpdaterConfig& config) {
    if (!manifest.is_object()) return err("invalid update manifest: not a JSON object");
    auto version_text = optional_text(manifest, "version");
    if (!version_text) return std::move(version_text).take_error();
    if (!*version_text) return err("invalid update manifest: no `version`");
    auto version = parse_semver(**version_text);
    if (!version) return err("invalid update manifest: " + version.error());

    Offer offer;
    offer.version = **version_text;
    auto notes = optional_text(manifest, "notes");
    if (!notes) return std::move(notes).take_error();
    offer.notes = notes->value_or("");
    auto date = optional_text(manifest, "pub_date");
    if (!date) return std::move(date).take_error();
    offer.date = *date;

    // The package for this machine: the target's entry when the manifest
    // lists platforms, else the top-level url and signature.
    const Json* entry = &manifest;
    std::string where = "the update manifest";
    // An absent or null platforms falls back to the top-level fields. A platforms object without
    // this target is an error, with no fallback.
    if (auto p = manifest.find("platforms"); p != manifest.end() && !p->is_null()) {
        if (!p->is_object()) return err("invalid update manifest: `platforms` is not an object");
        auto e = p->find(config.target);
        if (e == p->end() || e->is_null())
            return err("the update manifest has no entry for the platform " + config.target);
        if (!e->is_object()) return err("invalid update manifest: the entry for " + config.target + " is not an object");
        entry = &*e;
        where = "the update manifest's entry for " + config.target;
    }
    auto url = optional_text(*entry, "url");
    if (!url) return std::move(url).take_error();
    if (!*url || (*url)->empty()) return err(where + " has no `url`");
    auto signature = optional_text(*entry, "signature");
    if (!signature) return std::move(signature).take_error();
    if (!*signature || (*signature)->empty()) return err(where + " has no `signature`");
    // scheme_allowed decides with the config's allow_plain_http setting.
    if (!scheme_allowed(**url, http_options(config)))
        return err("the update url must be an https address: " + **url);
    // Decoded here only to fail early; the text is kept, and keys_for decodes it again later.
    if (auto sig = minisign::parse_signature_base64(**signature); !sig)
        return err("the update signature does not decode: " + sig.error());
    offer.url = **url;
    offer.signature = **signature;

    auto current = parse_semver(config.current_version);
    if (!current) return std::move(current).take_error();
    // An equal or older version is no offer: 1.2.0 against a current 1.2.0 gives none.
    if (compare_semver(*version, *current) <= 0) return std::optional<Offer>{};
    return std::optional<Offer>(std::move(offer));
}

Result<std::optional<Offer>> check(const UpdaterConfig& config) {
    std::string body;
    // The body is capped at 1 MiB through max_body_bytes.
    Status got = http_get(config.endpoint, http_options(config, kMaxManifestBytes), [&](std::string_view chunk) {
        body.append(chunk);
        return Status{};
    });
    if (!got) return std::move(got).take_error();
    auto manifest = parse_json(body);
    if (!manifest)
        return err("error decoding response body for url (" + config.endpoint + "): " + manifest.error());
    return read_manifest(*manifest, config);
}

Result<std::string> download(const UpdaterConfig& config, const Offer& offer) {
    if (config.executable.empty()) return err("the path of the running program is unknown");
    // Key and signature first: a bad one fails before anything is fetched.
    auto keys = keys_for(config, offer);
    if (!keys) return std::move(keys).take_error();

    auto name = paths::file_name(config.executable);
    // For "/opt/app/nab" the pattern is "/opt/app/.nab.update-XXXXXX". Keeping it in the same
    // folder keeps the later rename within one filesystem.
    std::string pattern = paths::join(folder_of(config.executable), "." + name.value_or("update") + ".update-XXXXXX");
    std::vector<char> path_buf(pattern.begin(), pattern.end());
    path_buf.push_back('\0');
    // mkostemp fills in the six X characters and creates the file exclusively.
    int fd = ::mkostemp(path_buf.data(), O_CLOEXEC);
    if (fd < 0) return err("could not create the update file beside " + config.executable + ": " + os_error_text(errno));
    std::string path(path_buf.data());

    // Chunks go to disk as they arrive; verification runs only after the whole body has been
    // written.
    Status s = http_get(offer.url, http_options(config), [fd](std::string_view chunk) { return write_all(fd, chunk); });
    if (s) s = minisign::verify_file(fd, keys->signature, keys->key);
    ::close(fd);
    // On any failure the partial file is removed; on success the caller owns the path.
    if (!s) {
        ::unlink(path.c_str());
        return std::move(s).take_error();
    }
    return path;
}

Status install(const UpdaterConfig& config, const Offer& offer, const std::string& package_path) {
    // Every error path unlinks the package, so a failed install never leaves the file behind.
    auto fail = [&](Error e) -> Status {
        ::unlink(package_path.c_str());
        return e;
    };
    if (config.executable.empty()) return fail(err("the path of the running program is unknown"));
    auto keys = keys_for(config, offer);
    if (!keys) return fail(std::move(keys).take_error());
    // O_NOFOLLOW refuses a symlink at the package's path.
    int fd = ::open(package_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(err("could not open the update package: " + os_error_text(errno)));
    // Checked again on the very file that is renamed into place.
    Status s = minisign::verify_file(fd, keys->signature, keys->key);
    if (s && ::fchmod(fd, 0755) != 0) s = err("could not make the update executable: " + os_error_text(errno));
    // The data is flushed before the rename, so the executable's name never points at unwritten
    // content.
    if (s && ::fsync(fd) != 0) s = err("could not write the update package: " + os_error_text(errno));
    ::close(fd);
    if (!s) return fail(std::move(s).take_error());
    // rename replaces the executable in one step; the running process keeps the old image.
    if (::rename(package_path.c_str(), config.executable.c_str()) != 0)
        return fail(err("could not replace " + config.executable + ": " + os_error_text(errno)));
    sync_folder(folder_of(config.executable));
    return {};
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

Updater::~Updater() {
    // A package that was downloaded but never installed is removed.
    std::lock_guard lock(mutex_);
    drop_package_locked();
}

// Callers must hold mutex_.
void Updater::drop_package_locked() {
    if (package_) ::unlink(package_->c_str());
    package_.reset();
}

Result<Json> Updater::check() {
    std::lock_guard lock(mutex_);
    // The old package and offer are cleared before fetching, so a failed check leaves neither.
    drop_package_locked();
    offer_.reset();
    auto found = self_update::check(config_);
    if (!found) return std::move(found).take_error();
    offer_ = std::move(*found);
    // JSON null means there is no newer version.
    return offer_ ? offer_json(*offer_) : Json(nullptr);
}

Status Updater::download() {
    std::lock_guard lock(mutex_);
    return download_locked();
}

Status Updater::download_locked() {
    if (!offer_) return err("there is no update to download: check for an update first");
    // Any earlier package is removed before the new download starts.
    drop_package_locked();
    auto path = self_update::download(config_, *offer_);
    if (!path) return std::move(path).take_error();
    package_ = std::move(*path);
    return {};
}

Status Updater::install() {
    std::lock_guard lock(mutex_);
    return install_locked();
}

Status Updater::install_locked() {
    if (!offer_ || !package_) return err("there is no downloaded update to install");
    // The path is taken out first, so a failed install, which already unlinks the file, is not
    // followed by a second unlink. The offer survives a failure so a new download can be tried.
    std::string path = std::move(*package_);
    package_.reset();
    Status s = self_update::install(config_, *offer_, path);
    if (s) offer_.reset();
    return s;
}

Status Updater::download_and_install() {
    std::lock_guard lock(mutex_);
    // Both steps run under a single hold of the lock, so no check can change the offer in between.
    if (Status s = download_locked(); !s) return s;
    return install_locked();
}

}  // namespace nabrisk::platform::self_update
