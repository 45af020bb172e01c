/*
 * Answers each download address from the build settings, or from its NABRISK_TEST_* environment
 * variable once allow_test_overrides has been called. The flag is shared process-wide and is read
 * on every lookup.
 */
#include "shell/settings.h"

#include <atomic>
#include <cstdlib>

#include "nabrisk/build_settings.h"

namespace nabrisk::settings {
namespace {
// Atomic, so the flag can be set on one thread and read on others without a data race. It starts
// false and nothing shown sets it back.
std::atomic<bool> overrides_allowed{false};
}

void allow_test_overrides() { overrides_allowed = true; }
bool test_overrides_allowed() { return overrides_allowed; }

std::string test_value(const char* env_name) {
    if (!overrides_allowed) return {};
    const char* v = std::getenv(env_name);
    // An unset variable gives the same empty string as a disabled flag.
    return v ? v : "";
}

std::string get(Setting which) {
    const char* env = nullptr;
    const char* value = nullptr;
    switch (which) {
        case Setting::UpdateEndpoint: env = "NABRISK_TEST_UPDATE_ENDPOINT", value = build::kUpdateEndpoint; break;
        case Setting::FfmpegArchiveUrl: env = "NABRISK_TEST_FFMPEG_ARCHIVE_URL", value = build::kFfmpegArchiveUrl; break;
        case Setting::ModelRepositoryUrl: env = "NABRISK_TEST_MODEL_REPOSITORY_URL", value = build::kModelRepositoryUrl; break;
        case Setting::VadRepositoryUrl: env = "NABRISK_TEST_VAD_REPOSITORY_URL", value = build::kVadRepositoryUrl; break;
        case Setting::WhisperReleaseQueryUrl:
            env = "NABRISK_TEST_WHISPER_RELEASE_QUERY_URL", value = build::kWhisperReleaseQueryUrl;
            break;
        case Setting::VcRedistUrl: env = "NABRISK_TEST_VC_REDIST_URL", value = build::kVcRedistUrl; break;
    }
    std::string overridden = test_value(env);
    // A variable that is set but empty cannot override, so the build value is used.
    return overridden.empty() ? value : overridden;
}

}  // namespace nabrisk::settings
