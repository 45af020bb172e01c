/*
 * Formats and writes crash records and manages dump files using only fixed-size buffers and direct
 * system calls, so the native crash path can use it. A record is a dated header followed by text.
 * append_crash_record_in rotates the log, opens it for appending and writes the record in a single
 * write when it fits. The native path builds its text with add_native_crash_text and the
 * dump-outcome helpers, names dumps with add_dump_file_name, and trims them with prune_dumps.
 */
#include "shell/crash_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "nabrisk/build_settings.h"
#include "platform/folders.h"

namespace nabrisk::crash {

using platform::sigsafe::StaticText;

CivilTime civil_from_unix_seconds(uint64_t seconds) {
    const uint64_t days = seconds / 86400;
    CivilTime t{};
    t.hour = static_cast<unsigned>(seconds / 3600 % 24);
    t.minute = static_cast<unsigned>(seconds / 60 % 60);
    t.second = static_cast<unsigned>(seconds % 60);
    // Count days from 0000-03-01 so that leap days end each year, then split
    // into 400-year eras.
    const uint64_t z = days + 719468;
    const uint64_t era = z / 146097;
    const uint64_t doe = z - era * 146097;                                       // [0, 146096]
    const uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
    const uint64_t mp = (5 * doy + 2) / 153;                                     // March = 0
    t.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // Worked for 0 seconds: days 0, z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10. That
    // gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
    t.year = static_cast<int64_t>(yoe + era * 400) + (t.month <= 2 ? 1 : 0);
    return t;
}

void add_record_header(FixedText& out, uint64_t seconds) {
    CivilTime t = civil_from_unix_seconds(seconds);
    out.add('[').add_dec(static_cast<uint64_t>(t.year), 4).add('-').add_dec(t.month, 2).add('-');
    out.add_dec(t.day, 2).add(' ').add_dec(t.hour, 2).add(':').add_dec(t.minute, 2).add(':');
    out.add_dec(t.second, 2).add(" UTC] app v").add(build::kVersion).add('\n');
}

std::string record_header(uint64_t seconds) {
    StaticText<128> text;
    add_record_header(text, seconds);
    return std::string(text.view());
}

void append_crash_record_in(const char* dir, std::string_view text, uint64_t seconds) {
    namespace ss = platform::sigsafe;
    if (!ss::create_dir_all(dir)) return;
    StaticText<4200> log, old;
    log.add(dir).add("/crash.log");
    old.add(dir).add("/crash.old.log");
    if (log.truncated() || old.truncated()) return;
    struct stat st;
    // The size is checked before opening, so the record that crosses the limit still goes into the
    // current log and the next one starts a fresh log. rename replaces any existing crash.old.log.
    if (::stat(log.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) >= kRotateAtBytes)
        ::rename(log.c_str(), old.c_str());
    int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    // A record written at once stays whole when two threads append at the
    // same moment; a larger one goes in parts.
    StaticText<32768> record;
    add_record_header(record, seconds);
    // The header size is noted before the text is added, so the fallback below can resend the
    // header alone.
    const size_t header_size = record.size();
    record.add_lossy_utf8(text).add("\n\n");
    if (!record.truncated()) {
        ss::write_all(fd, record.view().data(), record.size());
    } else {
        // A failed part does not stop the others.
        ss::write_all(fd, record.view().data(), header_size);
        // The fallback writes straight from the caller's text with no size limit, replacing
        // invalid UTF-8 as it goes.
        ss::write_lossy_utf8(fd, text);
        ss::write_all(fd, "\n\n", 2);
    }
    ::close(fd);
}

void append_crash_record(std::string_view text) {
    append_crash_record_in(platform::logs_dir().c_str(), text, platform::sigsafe::unix_seconds_now());
}

std::string panic_record_text(std::string_view description, std::string_view backtrace) {
    std::string text = "TARVO PANIC: ";
    text += description;
    text += "\nbacktrace:\n";
    text += backtrace;
    return text;
}

void add_native_crash_text(FixedText& out, uint32_t code, uint64_t address, std::string_view module,
                           std::string_view dump_outcome) {
    out.add("NATIVE CRASH: exception 0x").add_hex(code, 8).add(" at 0x").add_hex(address);
    out.add("\nfaulting module: ").add(module).add("\nminidump: ").add(dump_outcome);
}

void add_dump_failed_outcome(FixedText& out, int errnum) {
    // As HRESULT_FROM_WIN32 builds it: facility 7, failure bit set.
    uint32_t code = static_cast<uint32_t>(errnum);
    // For errnum 13 this is 13 | 0x70000 | 0x80000000 = 0x8007000D. Zero and negative values pass
    // through unchanged and get no message.
    uint32_t hresult = errnum <= 0 ? code : ((code & 0xFFFF) | (7u << 16) | 0x80000000u);
    out.add("no dump (MiniDumpWriteDump failed: ");
    // strerrordesc_np returns null for an unknown number, in which case only the code is written.
    const char* message = errnum > 0 ? ::strerrordesc_np(errnum) : nullptr;
    if (message) out.add(message).add(" (");
    out.add("0x").add_hex(hresult, 8, true);
    if (message) out.add(')');
    out.add(')');
}

void add_dump_file_name(FixedText& out, uint64_t seconds) { out.add("crash-").add_dec(seconds).add(".dmp"); }

bool is_dump_name(std::string_view name) {
    size_t dot = name.rfind('.');
    // "crash-1.dmp" passes, ".dmp" fails because its only dot leads, and "a.dmp.bak" fails on its
    // last extension.
    if (dot == std::string_view::npos || dot == 0 || name == "..") return false;
    return name.substr(dot + 1) == "dmp";
}

namespace {

// Calls `visit(name)` for every entry of the folder; false when it cannot
// be listed.
template <class Visit>
bool for_each_entry(const char* dir, Visit&& visit) {
    int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    alignas(8) char buf[8192];
    for (;;) {
        // getdents64 is called directly and fills buf with variable-length records; each d_reclen
        // gives the offset of the next. An error and the end of the folder both end the loop, so a
        // partial listing still returns true.
        long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            auto* entry = reinterpret_cast<struct dirent64*>(buf + off);
            visit(std::string_view(entry->d_name));
            off += entry->d_reclen;
        }
    }
    ::close(fd);
    return true;
}

}  // namespace

void prune_dumps(const char* dir) {
    // Every pass finds the first remaining name; names at or before the last
    // one removed count as gone, whether or not their deletion worked.
    char removed[256] = "";
    bool any_removed = false;
    for (;;) {
        int remaining = 0;
        char first[256];
        bool have_first = false;
        bool listed = for_each_entry(dir, [&](std::string_view name) {
            if (!is_dump_name(name) || name.size() >= sizeof first) return;
            // Names at or before the last removed one are skipped, so a dump whose unlink failed
            // is not picked again and the loop cannot repeat forever.
            if (any_removed && name.compare(removed) <= 0) return;
            ++remaining;
            if (!have_first || name.compare(first) < 0) {
                std::memcpy(first, name.data(), name.size());
                first[name.size()] = '\0';
                have_first = true;
            }
        });
        // With seven dumps, the first two passes see seven and then six remaining and delete one
        // each; the third sees five and returns. Names of 256 bytes or more are never counted or
        // removed.
        if (!listed || remaining <= kDumpsKept) return;
        StaticText<4400> path;
        path.add(dir).add('/').add(first);
        if (!path.truncated()) ::unlink(path.c_str());
        std::memcpy(removed, first, sizeof removed);
        any_removed = true;
    }
}

}  // namespace nabrisk::crash
