#pragma once
// The native crash recorder's steps, apart from the signal plumbing, so that
// each can be driven directly. All of it is safe inside a signal handler.
#include <cstdint>
#include <string_view>

#include "platform/minidump.h"
#include "platform/signal_safe.h"

namespace nabrisk::crash {

// Writes "crash-<seconds>.dmp" in `dir` (creating the folder) and prunes the
// old dumps after a written one. `outcome` receives the dump's path or one of
// the "no dump (...)" texts.
void write_crash_dump(platform::sigsafe::FixedText& outcome, const char* dir, const platform::minidump::Crash& crash,
                      std::string_view maps);

// The whole native crash record: dump, faulting module, record text, append.
void record_native_crash(const char* dir, const platform::minidump::Crash& crash, std::string_view maps);

}  // namespace nabrisk::crash
