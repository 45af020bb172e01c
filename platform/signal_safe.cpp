/*
 * Implements the signal-handler helpers with fixed buffers and direct system calls only. FixedText
 * appends into a caller's buffer, cuts and flags whatever does not fit, and c_str keeps the last
 * byte for the terminator. The file helpers loop over partial reads and writes and retry on EINTR.
 * Both lossy UTF-8 routines treat a 0 from utf8_sequence as an invalid span and move past it by
 * the bad count that call sets.
 */
#include "platform/signal_safe.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "shell/utf8_sequence.h"

namespace nabrisk::platform::sigsafe {

FixedText& FixedText::add(std::string_view text) {
    size_t room = cap_ - len_;
    // A full buffer copies nothing more but still sets truncated_. With cap 4 and len 3, add("xy")
    // keeps "x" and flags the cut.
    size_t n = text.size() <= room ? text.size() : room;
    if (n < text.size()) truncated_ = true;
    std::memcpy(buf_ + len_, text.data(), n);
    len_ += n;
    return *this;
}

FixedText& FixedText::add(char c) { return add(std::string_view(&c, 1)); }

FixedText& FixedText::add_dec(uint64_t value, int width) {
    // 24 bytes hold the 20 digits of UINT64_MAX. Digits come out least significant first and are
    // emitted in reverse. Width pads but never cuts: add_dec(7, 3) gives "007" and add_dec(1234,
    // 2) gives "1234".
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) add('0');
    while (n > 0) add(digits[--n]);
    return *this;
}

FixedText& FixedText::add_hex(uint64_t value, int width, bool upper) {
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // A uint64_t needs at most 16 hex digits. The do/while makes a value of 0 still print "0".
    char digits[20];
    int n = 0;
    do {
        digits[n++] = alphabet[value & 0xF];
        value >>= 4;
    } while (value != 0);
    for (int i = n; i < width; ++i) add('0');
    while (n > 0) add(digits[--n]);
    return *this;
}

FixedText& FixedText::add_lossy_utf8(std::string_view text) {
    size_t bad = 0;
    for (size_t i = 0; i < text.size();) {
        size_t n = utf8_sequence(text, i, bad);
        if (n != 0) {
            add(text.substr(i, n));
            i += n;
        } else {
            // Each rejected span becomes one U+FFFD, written as its three UTF-8 bytes.
            add("\xEF\xBF\xBD");
            i += bad;
        }
    }
    return *this;
}

const char* FixedText::c_str() {
    if (cap_ == 0) return "";
    // When the text fills the buffer, its last byte gives way to the NUL and the text is marked
    // truncated. With capacity 0 there is no byte to write, so a static empty string is answered
    // instead.
    if (len_ >= cap_) {
        len_ = cap_ - 1;
        truncated_ = true;
    }
    buf_[len_] = '\0';
    return buf_;
}

bool write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write that moves no bytes counts as failure, so the loop cannot spin forever.
        if (n == 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool write_lossy_utf8(int fd, std::string_view text) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    size_t run_start = 0, bad = 0;
    for (size_t i = 0; i < text.size();) {
        size_t n = utf8_sequence(text, i, bad);
        if (n != 0) {
            i += n;
            continue;
        }
        // Valid bytes go out in whole runs up to each bad span, one write per run rather than per
        // sequence.
        if (!write_all(fd, text.data() + run_start, i - run_start)) return false;
        if (!write_all(fd, kReplacement, 3)) return false;
        i += bad;
        run_start = i;
    }
    return write_all(fd, text.data() + run_start, text.size() - run_start);
}

bool create_dir_all(const char* path) {
    char buf[4096];
    size_t len = std::strlen(path);
    if (len == 0 || len >= sizeof buf) return false;
    std::memcpy(buf, path, len + 1);
    struct stat st;
    // An existing path answers at once: true only if it is a folder.
    if (::stat(buf, &st) == 0) return S_ISDIR(st.st_mode);
    // Create each missing ancestor from the top down.
    for (size_t i = 1; i <= len; ++i) {
        // mkdir runs on each prefix ending before a '/', and on the whole path. For "/a/b" it
        // tries "/a" and then "/a/b". EEXIST is tolerated, so existing ancestors and doubled or
        // trailing slashes pass.
        if (i != len && buf[i] != '/') continue;
        char saved = buf[i];
        buf[i] = '\0';
        if (::mkdir(buf, 0777) != 0 && errno != EEXIST) {
            buf[i] = saved;
            return false;
        }
        buf[i] = saved;
    }
    // A name created meanwhile as a file also yields EEXIST, so this final stat decides.
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

long read_file(const char* path, char* buffer, size_t capacity) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t total = 0;
    // Stops once capacity is reached without looking for more, so a longer file comes back as its
    // first capacity bytes.
    while (total < capacity) {
        ssize_t n = ::read(fd, buffer + total, capacity - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return -1;
        }
        if (n == 0) break;
        total += static_cast<size_t>(n);
    }
    ::close(fd);
    return static_cast<long>(total);
}

uint64_t unix_seconds_now() {
    timespec ts{};
    // A failing clock and a time before 1970 both map to 0.
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
    return static_cast<uint64_t>(ts.tv_sec);
}

// Asks the kernel directly for the thread id through the raw system call.
int current_thread_id() { return static_cast<int>(::syscall(SYS_gettid)); }

}  // namespace nabrisk::platform::sigsafe
