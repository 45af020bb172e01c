// nabrisk-invoke NAME 'JSON': runs one command through the real dispatcher
// and prints every event it emits, then the answer, as JSON lines.
//
// A back-end test tool, not part of the product. Build settings that name
// download addresses may be pointed at local test servers with
// NABRISK_TEST_* variables here. The opener appends what it would open to
// the file named by NABRISK_OPENER_LOG (and fails without it).
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>

#include "shell/command_handler.h"
#include "shell/settings.h"
#include "shell/text.h"

using namespace nabrisk;

namespace {

std::mutex out_mutex;

void print_line(const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class ToolHandle : public AppHandle {
public:
    void emit(std::string_view event, const Json& payload) override {
        Json line = Json::object();
        line["event"] = std::string(event);
        line["payload"] = payload;
        print_line(to_compact_json(line));
    }

    Status open_with_default(const std::string& target) override {
        const char* log = std::getenv("NABRISK_OPENER_LOG");
        if (!log || !*log) return err("no opener in nabrisk-invoke (set NABRISK_OPENER_LOG)");
        std::ofstream out(log, std::ios::app);
        out << target << '\n';
        if (!out) return err("could not write " + std::string(log));
        return {};
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: nabrisk-invoke NAME ['JSON']\n");
        return 2;
    }
    settings::allow_test_overrides();
    CommandCall call{argv[1], nullptr, false};
    if (argc == 3) {
        auto parsed = parse_json(argv[2]);
        if (!parsed) {
            std::fprintf(stderr, "nabrisk-invoke: bad JSON argument: %s\n", parsed.error().c_str());
            return 2;
        }
        call.payload = std::move(parsed).value();
    }

    std::mutex m;
    std::condition_variable done_cv;
    bool done = false;
    dispatch(std::make_shared<ToolHandle>(), std::move(call), [&](Result<Json> answer) {
        Json line = Json::object();
        if (answer) {
            line["ok"] = true;
            line["value"] = std::move(answer).value();
        } else {
            line["ok"] = false;
            line["error"] = answer.error();
        }
        print_line(to_compact_json(line));
        std::lock_guard lock(m);
        done = true;
        done_cv.notify_all();
    });
    std::unique_lock lock(m);
    done_cv.wait(lock, [&] { return done; });
    return 0;
}
