/*
 * Declares the project storage commands and the file and folder commands; each answers a
 * Result<Json>, which is null after a write and otherwise the requested value as JSON.
 */
#pragma once
// Project file storage and the small file and folder commands.
#include <cstdint>
#include <string>
#include <vector>

#include "shell/json.h"
#include "shell/result.h"

namespace nabrisk {

Result<Json> save_project(const std::string& path, const Json& data);
Result<Json> load_project(const std::string& path);
Result<Json> file_exists(const std::string& path);
Result<Json> write_text_file(const std::string& path, const std::string& contents);
Result<Json> write_binary_file(const std::string& path, const std::vector<std::uint8_t>& contents);
Result<Json> cache_dir_for_project(const std::string& path);
Result<Json> data_dir();
Result<Json> support_info();

}  // namespace nabrisk
