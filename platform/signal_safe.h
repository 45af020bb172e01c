#pragma once
// Building blocks that are safe inside a signal handler: no allocation, no
// locks, only plain system calls. The crash recorders use them so that one
// code path serves both a normal panic record and a native crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nabrisk::platform::sigsafe {

// Text assembled in a caller-provided buffer; whatever does not fit is cut.
class FixedText {
public:
    FixedText(char* buffer, size_t capacity) : buf_(buffer), cap_(capacity) {}

    FixedText& add(std::string_view text);
    FixedText& add(char c);
    // Decimal, zero-padded to at least `width` digits.
    FixedText& add_dec(uint64_t value, int width = 0);
    // Hexadecimal digits only (no "0x"), zero-padded to at least `width`.
    FixedText& add_hex(uint64_t value, int width = 0, bool upper = false);
    // The text with every invalid UTF-8 subsequence replaced by U+FFFD.
    FixedText& add_lossy_utf8(std::string_view text);

    std::string_view view() const { return {buf_, len_}; }
    size_t size() const { return len_; }
    bool truncated() const { return truncated_; }
    void clear() { len_ = 0, truncated_ = false; }
    // A NUL-terminated copy of the text (the last byte is kept for it).
    const char* c_str();

private:
    char* buf_;
    size_t cap_;
    size_t len_ = 0;
    bool truncated_ = false;
};

template <size_t N>
class StaticText : public FixedText {
public:
    StaticText() : FixedText(storage_, N) {}
    StaticText(const StaticText&) = delete;
    StaticText& operator=(const StaticText&) = delete;

private:
    char storage_[N];
};

// Writes all of the bytes, retrying short writes and EINTR.
bool write_all(int fd, const void* data, size_t size);

// Writes the text with every invalid UTF-8 subsequence replaced by U+FFFD.
bool write_lossy_utf8(int fd, std::string_view text);

// Creates the folder and every missing parent; true when it exists as a
// folder afterwards. Paths longer than 4095 bytes are refused.
bool create_dir_all(const char* path);

// Reads the whole file into the buffer (cut at `capacity`); -1 on failure.
long read_file(const char* path, char* buffer, size_t capacity);

// Whole seconds since 1970-01-01 00:00:00 UTC; 0 for a clock before that.
uint64_t unix_seconds_now();

// The calling thread's kernel id.
int current_thread_id();

}  // namespace nabrisk::platform::sigsafe
