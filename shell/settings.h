#pragma once
// Addresses the back end downloads from. They are build settings; the
// back-end test tool (and only it) may point them at local test servers
// through NABRISK_TEST_<NAME> environment variables.
#include <string>

namespace nabrisk::settings {

enum class Setting {
    UpdateEndpoint,
    FfmpegArchiveUrl,
    ModelRepositoryUrl,
    VadRepositoryUrl,
    WhisperReleaseQueryUrl,
    VcRedistUrl,
};

std::string get(Setting which);

// Called by the test tool before anything else; the application never calls it.
void allow_test_overrides();
bool test_overrides_allowed();

// A test-only value (e.g. NABRISK_TEST_CA_FILE), empty unless test
// overrides are allowed and the variable is set.
std::string test_value(const char* env_name);

}  // namespace nabrisk::settings
