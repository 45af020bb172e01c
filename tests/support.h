#pragma once
// Shared test helpers: a recording AppHandle, synchronous command calls,
// temporary folders and running the nabrisk-invoke tool.
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/command_handler.h"

namespace nabrisk::test {

class RecordingHandle : public AppHandle {
public:
    void emit(std::string_view event, const Json& payload) override;
    Status open_with_default(const std::string& target) override;

    std::vector<std::pair<std::string, Json>> events() const;
    std::vector<std::string> opened() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Json>> events_;
    std::vector<std::string> opened_;
};

// Dispatches one call and waits for its answer (at most 120 s).
Result<Json> call(const std::string& name, const Json& payload, std::shared_ptr<AppHandle> app = nullptr);

// A fresh folder under the temp folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct InvokeOutput {
    int exit_code = -1;
    std::vector<Json> lines;  // every JSON line printed, events first, answer last
    std::string stderr_text;
};

// Runs nabrisk-invoke NAME 'JSON' with extra environment variables
// ("NAME=value"; a bare "NAME" removes the variable) and an optional path to run a copy of the tool from.
InvokeOutput run_invoke(const std::string& name, const std::string& json,
                        const std::vector<std::string>& env = {}, const std::string& tool_path = "");

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& contents);

}  // namespace nabrisk::test
