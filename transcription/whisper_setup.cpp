#include "transcription/whisper_setup.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unicode/casemap.h>
#include <unicode/bytestream.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <vector>

#include "platform/archive.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/sha256.h"
#include "shell/paths.h"
#include "shell/runtime.h"
#include "shell/settings.h"
#include "shell/text.h"

namespace nabrisk::transcription {
namespace {

constexpr const char kArchiveName[] = "whisper.zip";
constexpr std::size_t kMaxListingBytes = 16u << 20;
constexpr const char kNoBinaryText[] =
    "No Linux binary found in the latest whisper.cpp release. Download whisper-cli manually and place it in the app "
    "data 'whisper' folder.";

// TODO(recognizer status): the managed folder and the program search below
// mirror whisper_dir / find_whisper_program of the recognizer-status code;
// use those once both are on one branch.
constexpr std::array<std::string_view, 2> kProgramNames{"whisper-cli", "main"};
constexpr unsigned kMaxDepth = 3;

Result<std::string> managed_whisper_dir() {
    auto base = platform::app_data_dir();
    if (!base) return err("unknown path");
    std::string dir = paths::join(*base, "whisper");
    if (auto made = platform::create_dir_all(dir); !made) return std::move(made).take_error();
    return dir;
}

// A folder's own regular files (links not followed) before its subfolders,
// down to kMaxDepth levels below `dir`.
std::optional<std::string> find_program(const std::string& dir, std::string_view name, unsigned depth) {
    if (depth > kMaxDepth) return std::nullopt;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
    if (!listing) return std::nullopt;
    std::vector<std::string> folders;
    while (const dirent* entry = ::readdir(listing.get())) {
        std::string_view entry_name = entry->d_name;
        if (entry_name == "." || entry_name == "..") continue;
        std::string path = paths::join(dir, entry_name);
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode) && entry_name == name) return path;
        if (S_ISDIR(st.st_mode)) folders.push_back(std::move(path));
    }
    listing.reset();
    for (const auto& folder : folders)
        if (auto found = find_program(folder, name, depth + 1)) return found;
    return std::nullopt;
}

std::optional<std::string> find_whisper(const std::string& folder) {
    for (auto name : kProgramNames)
        if (auto found = find_program(folder, name, 0)) return found;
    return std::nullopt;
}

// Full Unicode lower case (the root locale's rules).
std::string lowercase(std::string_view text) {
    std::string out;
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                              status);
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool linux_zip(std::string_view name) { return contains(name, "linux") && name.ends_with(".zip"); }

}  // namespace

bool is_cublas12_asset(std::string_view n) { return contains(n, "cublas-12") && contains(n, "x64") && linux_zip(n); }
bool is_cublas_asset(std::string_view n) { return contains(n, "cublas") && contains(n, "x64") && linux_zip(n); }
bool is_cuda_asset(std::string_view n) { return contains(n, "cuda") && contains(n, "x64") && linux_zip(n); }
bool is_cpu_asset(std::string_view n) { return contains(n, "bin-x64") && linux_zip(n); }

std::optional<ReleaseAsset> pick_asset(const Json& assets, AssetTest test) {
    if (!assets.is_array()) return std::nullopt;
    for (const auto& asset : assets) {
        if (!asset.is_object()) continue;
        auto name = asset.find("name");
        if (name == asset.end() || !name->is_string()) continue;
        if (!test(lowercase(name->get<std::string>()))) continue;
        auto url = asset.find("browser_download_url");
        if (url == asset.end() || !url->is_string()) continue;
        ReleaseAsset picked{url->get<std::string>(), std::nullopt};
        auto digest = asset.find("digest");
        if (digest != asset.end() && digest->is_string()) {
            std::string text = digest->get<std::string>();
            std::string hex;
            if (text.starts_with("sha256:") && platform::parse_sha256_hex(std::string_view(text).substr(7), hex))
                picked.sha256 = hex;
        }
        return picked;
    }
    return std::nullopt;
}

std::optional<std::string> pick_release_asset(const Json& assets, AssetTest test) {
    auto picked = pick_asset(assets, test);
    if (!picked) return std::nullopt;
    return picked->url;
}

Status extract_whisper_archive(const std::string& archive, const std::string& folder) {
    return platform::archive::extract_all(archive, folder);
}

Result<Json> setup_whisper_binary_in(AppHandle& app, const std::string& folder, const std::string& query_url,
                                     const media::DownloadOptions& base_options) {
    if (auto found = find_whisper(folder)) return Json(utf8_lossy(*found));

    // The listing names the program that will be run, so it is fetched over
    // HTTPS like the program itself.
    auto body = platform::http::get_body(query_url, base_options.http, kMaxListingBytes);
    if (!body) return std::move(body).take_error();
    if (!is_valid_utf8(*body)) return err("error decoding response body");
    auto listing = parse_json(*body);
    if (!listing) return err("error decoding response body");
    if (!listing->is_object() || !listing->contains("assets") || !(*listing)["assets"].is_array())
        return err("no release assets found");
    const Json& assets = (*listing)["assets"];

    std::optional<ReleaseAsset> asset;
    for (AssetTest test : {is_cublas12_asset, is_cublas_asset, is_cuda_asset, is_cpu_asset})
        if ((asset = pick_asset(assets, test))) break;
    if (!asset) return err(kNoBinaryText);

    const std::string archive = paths::join(folder, kArchiveName);
    media::DownloadOptions options = base_options;
    options.sha256 = asset->sha256;
    if (auto downloaded = media::download_file(app, asset->url, archive, "whisper-binary", options); !downloaded)
        return std::move(downloaded).take_error();

    if (auto extracted = runtime::run_blocking([archive, folder] { return extract_whisper_archive(archive, folder); });
        !extracted)
        return std::move(extracted).take_error();
    ::unlink(archive.c_str());  // a leftover archive is harmless

    auto found = find_whisper(folder);
    if (!found) return err("extracted archive but couldn't find whisper-cli");
    // Archives made on Windows carry no permission bits; the program must run.
    ::chmod(found->c_str(), 0755);
    return Json(utf8_lossy(*found));
}

Result<Json> setup_whisper_binary(AppHandle& app) {
    auto folder = managed_whisper_dir();
    if (!folder) return std::move(folder).take_error();
    return setup_whisper_binary_in(app, *folder, settings::get(settings::Setting::WhisperReleaseQueryUrl),
                                   media::program_download_options());
}

}  // namespace nabrisk::transcription
