/*
 * Answers the status and model-download commands. whisper_status converts query_whisper_status to
 * JSON. download_model_file checks the id, resolves the models folder, and either returns an
 * existing file's path or downloads ggml-<id>.bin from the configured repository. download_model
 * wraps that path as JSON text.
 */
#include "transcription/whisper_status.h"

#include "media/downloader.h"
#include "platform/fs.h"
#include "shell/paths.h"
#include "shell/settings.h"
#include "shell/text.h"
#include "transcription/whisper_tools.h"

namespace nabrisk::transcription {

Result<Json> whisper_status() {
    auto status = query_whisper_status();
    if (!status) return std::move(status).take_error();
    return status->to_json();
}

Result<std::string> download_model_file(AppHandle& app, const std::string& model) {
    // Refused before any folder is made or request sent.
    if (auto ok = check_model_id(model); !ok) return std::move(ok).take_error();
    auto dir = models_dir();
    if (!dir) return std::move(dir).take_error();
    std::string dest = paths::join(*dir, model_file_name(model));
    // Presence alone counts: an existing path is returned without a request.
    if (platform::exists(dest)) return dest;
    // Model "base" gives <repository>/resolve/main/ggml-base.bin.
    std::string url = settings::get(settings::Setting::ModelRepositoryUrl) + "/resolve/main/" + model_file_name(model);
    if (auto fetched = media::download_with_progress(app, url, dest, "model"); !fetched)
        return std::move(fetched).take_error();
    return dest;
}

Result<Json> download_model(AppHandle& app, const std::string& model) {
    auto path = download_model_file(app, model);
    if (!path) return std::move(path).take_error();
    return utf8_lossy(*path);
}

}  // namespace nabrisk::transcription
