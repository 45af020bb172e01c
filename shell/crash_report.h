#pragma once
// Installing the crash recorders at start-up.
namespace nabrisk {

// Records every unrecoverable internal error in the crash log, then hands
// over to the handler installed before it.
void install_panic_hook();

// Records native crashes (fatal signals) with a minidump beside the record.
void install_native_crash_filter();

}  // namespace nabrisk
