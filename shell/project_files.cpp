#include "shell/project_files.h"

#include "shell/not_implemented.h"

namespace nabrisk {

Result<Json> save_project(const std::string&, const Json&) { return not_implemented("save_project"); }
Result<Json> load_project(const std::string&) { return not_implemented("load_project"); }
Result<Json> file_exists(const std::string&) { return not_implemented("file_exists"); }
Result<Json> write_text_file(const std::string&, const std::string&) { return not_implemented("write_text_file"); }
Result<Json> write_binary_file(const std::string&, const std::vector<std::uint8_t>&) {
    return not_implemented("write_binary_file");
}
Result<Json> cache_dir_for_project(const std::string&) { return not_implemented("cache_dir_for_project"); }
Result<Json> data_dir() { return not_implemented("data_dir"); }
Result<Json> support_info() { return not_implemented("support_info"); }

}  // namespace nabrisk
