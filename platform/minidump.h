#pragma once
// Our minidump writer: the standard MDMP layout (header, stream directory,
// system information, exception, the crashing thread with its register
// context and stack memory, module list) plus the process's memory map as a
// Linux maps stream, so that debuggers such as lldb can open it and unwind
// the crashing thread. Everything here is safe inside a signal handler.
#include <ucontext.h>

#include <cstdint>
#include <string_view>

namespace nabrisk::platform::minidump {

// One line of /proc/<pid>/maps.
struct Mapping {
    uint64_t start = 0, end = 0, offset = 0;
    bool readable = false, writable = false, executable = false;
    std::string_view path;  // "" for anonymous memory
};

bool parse_maps_line(std::string_view line, Mapping& out);

// Calls `visit(const Mapping&)` for each line of a maps text.
template <class Visit>
void for_each_mapping(std::string_view maps, Visit&& visit) {
    while (!maps.empty()) {
        size_t nl = maps.find('\n');
        std::string_view line = maps.substr(0, nl);
        maps = nl == std::string_view::npos ? std::string_view() : maps.substr(nl + 1);
        Mapping m;
        if (parse_maps_line(line, m)) visit(m);
    }
}

// The full path of the module (a file with an executable mapping) whose
// mapping holds the address, or "" when the address lies outside them all.
std::string_view module_at(std::string_view maps, uint64_t address);

// What the writer records about the crash.
struct Crash {
    int signal = 0;
    int signal_code = 0;         // si_code
    uint64_t fault_address = 0;  // si_addr
    const ucontext_t* context = nullptr;
    int thread_id = 0;
    int process_id = 0;
    uint64_t time = 0;  // seconds since 1970
};

// Facts gathered once at start-up, where gathering them is allowed to
// allocate.
void remember_system_facts();

// Writes the dump to the open file. Answers 0, or the errno value of the
// failure. `maps` is the text of /proc/self/maps read at the crash.
int write(int fd, const Crash& crash, std::string_view maps);

}  // namespace nabrisk::platform::minidump
