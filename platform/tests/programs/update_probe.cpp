// A small program for the self-update and restart tests.
//
//   update_probe restart LOG      appends "PID ARGS..." to LOG and restarts
//                                 itself until LOG has two lines
//   update_probe update ENDPOINT PUBKEY LOG
//                                 updates itself from ENDPOINT (checked
//                                 against PUBKEY), then restarts
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/relaunch.h"
#include "platform/restart.h"
#include "platform/self_update.h"

using namespace nabrisk;

namespace {

void append_line(const std::string& log, const std::string& line) {
    // Opened in append mode on every call, so each process adds its line after those written by
    // earlier runs.
    std::ofstream out(log, std::ios::app);
    out << line << '\n';
}

int count_lines(const std::string& log) {
    std::ifstream in(log);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "restart" && argc >= 3) {
        std::ostringstream line;
        line << getpid();
        // Records the pid, then every argument from `argv[1]` on, so a restarted copy that writes
        // the same text proves its arguments arrived unchanged.
        for (int i = 1; i < argc; ++i) line << ' ' << argv[i];
        append_line(argv[2], line.str());
        // The second run finds two lines and stops; this check is what ends the restart chain.
        if (count_lines(argv[2]) >= 2) return 0;
        if (Status s = platform::start_replacement_process(); !s) {
            append_line(argv[2], "error " + s.error());
            return 1;
        }
        return 0;
    }
    if (mode == "update" && argc == 5) {
        const std::string log = argv[4];
        platform::self_update::UpdaterConfig config;
        config.endpoint = argv[2];
        config.public_key = argv[3];
        // A manifest is offered only if its version is newer than this one.
        config.current_version = "26.0.3";
        // The update replaces the file of this very running program.
        config.executable = platform::running_executable_path();
        config.allow_plain_http = true;
        platform::self_update::Updater updater(config);
        auto offered = updater.check();
        // `check` answers null when nothing newer is served; both that and an error are logged and
        // end with status 1.
        if (!offered || offered->is_null()) {
            append_line(log, "error " + (offered ? std::string("no update") : offered.error()));
            return 1;
        }
        if (Status s = updater.download_and_install(); !s) {
            append_line(log, "error " + s.error());
            return 1;
        }
        // Writes "PID installed VERSION", the line the self-update test reads first.
        append_line(log, std::to_string(getpid()) + " installed " + offered->at("version").get<std::string>());
        if (Status s = platform::start_replacement_process(); !s) {
            append_line(log, "error " + s.error());
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "usage: update_probe restart LOG | update ENDPOINT PUBKEY LOG\n");
    // Status 2 is the usage answer, which the install test uses to tell the probe apart from
    // /usr/bin/true.
    return 2;
}
