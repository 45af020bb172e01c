#pragma once
// Crash records: the dated entries of "crash.log" and the texts that go into
// them. Everything here except the std::string conveniences is safe inside a
// signal handler, because the native crash recorder writes through it too.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/signal_safe.h"

namespace nabrisk::crash {

using platform::sigsafe::FixedText;

// A log this large or larger is rotated before the next record.
inline constexpr uint64_t kRotateAtBytes = 262145;
// Dumps kept after each written dump.
inline constexpr int kDumpsKept = 5;

struct CivilTime {
    int64_t year;
    unsigned month, day, hour, minute, second;
};

// Proleptic Gregorian date and UTC time of day of a count of seconds since
// 1970-01-01 00:00:00 UTC (civil-from-days; no time zone data involved).
CivilTime civil_from_unix_seconds(uint64_t seconds);

// "[YYYY-MM-DD HH:MM:SS UTC] app v<version>\n"
void add_record_header(FixedText& out, uint64_t seconds);
std::string record_header(uint64_t seconds);

// Appends one record to "<dir>/crash.log", creating the folder and rotating
// a log of kRotateAtBytes or more into "crash.old.log" first. Invalid UTF-8
// in the text is written as U+FFFD. Every failure is silent.
void append_crash_record_in(const char* dir, std::string_view text, uint64_t seconds);

// The same in the logs folder at the current time.
void append_crash_record(std::string_view text);

// "TARVO PANIC: <description>\nbacktrace:\n<backtrace>"
std::string panic_record_text(std::string_view description, std::string_view backtrace);

// "NATIVE CRASH: exception 0x%08x at 0x%x\nfaulting module: <module>\nminidump: <outcome>"
void add_native_crash_text(FixedText& out, uint32_t code, uint64_t address, std::string_view module,
                           std::string_view dump_outcome);

// The dump outcome after the writer failed with an errno value: the system's
// message and the error as a Windows-style HRESULT in parentheses, or the
// HRESULT alone when the system has no message for it.
void add_dump_failed_outcome(FixedText& out, int errnum);
inline constexpr std::string_view kNoDumpNoDir = "no dump (couldn't create logs dir)";
inline constexpr std::string_view kNoDumpNoFile = "no dump (couldn't create file)";

// "crash-<seconds>.dmp"
void add_dump_file_name(FixedText& out, uint64_t seconds);

// Whether a folder entry counts as a dump: its extension (after the last
// dot, a leading dot not counting) is exactly "dmp".
bool is_dump_name(std::string_view name);

// Deletes the dumps in `dir` whose names sort first (byte order) until at
// most kDumpsKept remain. A failed deletion still counts as removed.
void prune_dumps(const char* dir);

}  // namespace nabrisk::crash
