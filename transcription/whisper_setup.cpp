/*
 * Installs whisper-cli into the managed folder from a release listing. setup_whisper_binary_in
 * first returns a program that is already present. Otherwise it fetches and parses the listing and
 * picks an asset with the four name tests in priority order. It downloads that asset with the
 * listing's SHA-256 digest when one is given, unpacks it on a blocking worker, deletes the archive
 * and searches the folder again. The answer is the program's path as JSON text.
 */
#include "transcription/whisper_setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/archive.h"
#include "platform/sha256.h"
#include "shell/paths.h"
#include "shell/runtime.h"
#include "shell/settings.h"
#include "shell/text.h"
#include "transcription/segment_cleaning.h"
#include "transcription/whisper_tools.h"

namespace nabrisk::transcription {
namespace {

constexpr const char kArchiveName[] = "whisper.zip";
// The cap on the listing body given to get_body: 16 MiB.
constexpr std::size_t kMaxListingBytes = 16u << 20;
constexpr const char kNoBinaryText[] =
    "No Linux binary found in the latest whisper.cpp release. Download whisper-cli manually and place it in the app "
    "data 'whisper' folder.";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool linux_zip(std::string_view name) { return contains(name, "linux") && name.ends_with(".zip"); }

}  // namespace

// The tests overlap: a "cublas-12" name also passes is_cublas_asset, and "bin-x64" names may pass
// the GPU tests. The order in which they are tried decides which asset wins.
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
        // Assets are tested in listing order. An asset that passes but lacks a text URL is
        // skipped, and the next one is tried.
        if (!test(lowercase_full(name->get<std::string>()))) continue;
        auto url = asset.find("browser_download_url");
        if (url == asset.end() || !url->is_string()) continue;
        ReleaseAsset picked{url->get<std::string>(), std::nullopt};
        auto digest = asset.find("digest");
        if (digest != asset.end() && digest->is_string()) {
            std::string text = digest->get<std::string>();
            std::string hex;
            // The digest is kept only when it starts with "sha256:" and parse_sha256_hex accepts
            // the rest after those seven characters. Otherwise sha256 stays empty and the asset is
            // still picked.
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
    // An existing program is answered at once, with no network request.
    if (auto found = find_whisper_program(folder)) return Json(utf8_lossy(*found));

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
    // Each test scans the whole listing before the next test is tried, so a GPU build anywhere in
    // the list beats a CPU build listed first.
    for (AssetTest test : {is_cublas12_asset, is_cublas_asset, is_cuda_asset, is_cpu_asset})
        if ((asset = pick_asset(assets, test))) break;
    if (!asset) return err(kNoBinaryText);

    const std::string archive = paths::join(folder, kArchiveName);
    media::DownloadOptions options = base_options;
    options.sha256 = asset->sha256;
    if (auto downloaded = media::download_file(app, asset->url, archive, "whisper-binary", options); !downloaded)
        return std::move(downloaded).take_error();

    // archive and folder are captured by copy, so the worker never refers to this frame's strings.
    if (auto extracted = runtime::run_blocking([archive, folder] { return extract_whisper_archive(archive, folder); });
        !extracted)
        return std::move(extracted).take_error();
    ::unlink(archive.c_str());  // a leftover archive is harmless

    // The program's place inside the archive is not known, so the folder is searched again, down
    // to kMaxSearchDepth levels.
    auto found = find_whisper_program(folder);
    if (!found) return err("extracted archive but couldn't find whisper-cli");
    // Archives made on Windows carry no permission bits; the program must run.
    ::chmod(found->c_str(), 0755);
    return Json(utf8_lossy(*found));
}

Result<Json> setup_whisper_binary(AppHandle& app) {
    auto folder = whisper_dir();
    if (!folder) return std::move(folder).take_error();
    return setup_whisper_binary_in(app, *folder, settings::get(settings::Setting::WhisperReleaseQueryUrl),
                                   media::program_download_options());
}

}  // namespace nabrisk::transcription
