/*
 * Builds an amd64 Linux minidump from inside a crash handler, keeping its buffers in static
 * storage and on the stack. The header, the stream directory and every fixed record are laid out
 * in one static arena. That arena is written from offset 0, so arena offsets are also file
 * offsets. The maps text and the stack bytes follow it. The /proc/self/maps text drives
 * everything: parse_maps_line and for_each_mapping read it, collect_modules groups it into
 * modules, readable guards every direct memory read, and build_id reads ELF notes.
 * remember_system_facts must run at start-up so that the processor count is ready.
 */
#include "platform/minidump.h"

#include <elf.h>
#include <errno.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>

#include "platform/signal_safe.h"
#include "shell/utf8_sequence.h"

namespace nabrisk::platform::minidump {
namespace {

// Stream types: the standard ones and the Linux memory map stream.
constexpr uint32_t kThreadListStream = 3;
constexpr uint32_t kModuleListStream = 4;
constexpr uint32_t kMemoryListStream = 5;
constexpr uint32_t kExceptionStream = 6;
constexpr uint32_t kSystemInfoStream = 7;
constexpr uint32_t kMiscInfoStream = 15;
constexpr uint32_t kLinuxMapsStream = 0x47670009;

constexpr uint32_t kSignature = 0x504d444d;  // "MDMP"
constexpr uint32_t kVersion = 0xa793;
constexpr uint16_t kArchitectureAmd64 = 9;
constexpr uint32_t kPlatformLinux = 0x8201;
constexpr uint32_t kCvSignatureElfBuildId = 0x4270454c;  // "LEpB"
constexpr uint32_t kContextAmd64 = 0x00100000;
constexpr uint32_t kContextControl = 0x1, kContextInteger = 0x2, kContextSegments = 0x4, kContextFloatingPoint = 0x8;
constexpr uint32_t kContextSize = 1232;
constexpr uint32_t kModuleSize = 108;
constexpr uint32_t kThreadSize = 48;

// How much of the crashing thread's stack goes into the dump (from the stack
// pointer upwards, plus the red zone below it).
constexpr uint64_t kStackBytes = 512 * 1024;
// The 128 bytes below the stack pointer that amd64 leaf code may use without moving it, so they
// are captured too.
constexpr uint64_t kRedZone = 128;
// Size of the static module table; new files beyond it are left out of the dump.
constexpr int kMaxModules = 1024;

// Facts read at start-up.
uint32_t processor_count = 1;

// The dump's fixed part is assembled here; only one crash is written at a
// time, so a static buffer is enough.
alignas(16) unsigned char arena[1 << 20];

// Hands out zeroed slices of the static arena one after another and never frees them, so each dump
// uses one fresh Arena. Once a take fails, full_ stays set, which lets write try every record and
// report ENOMEM once at the end.
class Arena {
public:
    // Reserves `size` zeroed bytes at a 4-byte boundary; returns the offset
    // or 0 when the arena is full (offset 0 is the header, never handed out
    // twice).
    uint32_t take(size_t size) {
        // Rounds up to a multiple of 4: used_ 5 gives at 8.
        size_t at = (used_ + 3) & ~size_t{3};
        if (at + size > sizeof arena) {
            full_ = true;
            return 0;
        }
        // Zeroing means every field a record does not set reads as 0 in the dump.
        std::memset(arena + at, 0, size);
        used_ = at + size;
        return static_cast<uint32_t>(at);
    }
    template <class T>
    void put(uint32_t at, T value) {
        // memcpy allows unaligned offsets and any plain T; `at` must lie inside a block that take
        // handed out.
        std::memcpy(arena + at, &value, sizeof value);
    }
    size_t used() const { return used_; }
    bool full() const { return full_; }

private:
    size_t used_ = 0;
    bool full_ = false;
};

// One module: its span from the first mapping to the end of the last consecutive mapping of the
// same file, its path as a view into the maps text, and whether any of its mappings is executable.
struct Module {
    uint64_t base, end;
    std::string_view path;
    bool executable;
};
// Static so that collecting modules needs no allocation; each collect_modules call overwrites it.
Module modules[kMaxModules];

// Reads leading hex digits into out and removes them from s; returns false when there are none.
// For example "7f0a-..." gives 0x7f0a and leaves "-...".
bool parse_hex(std::string_view& s, uint64_t& out) {
    size_t i = 0;
    out = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) break;
        out = out << 4 | static_cast<uint64_t>(d);
    }
    if (i == 0) return false;
    s.remove_prefix(i);
    return true;
}

// Steps over the current field and the spaces after it. On the last field it returns an empty
// view.
std::string_view skip_field(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && s[i] != ' ') ++i;
    while (i < s.size() && s[i] == ' ') ++i;
    return s.substr(i);
}

// Modules: files with an executable mapping, from the mapping at offset 0
// through the last consecutive mapping of the same file.
int collect_modules(std::string_view maps) {
    int count = 0;
    for_each_mapping(maps, [&](const Mapping& m) {
        if (m.path.empty() || m.path[0] != '/') return;
        // A mapping of the same file at a non-zero offset extends the previous module. A mapping
        // at offset 0 starts a new module even when the path repeats.
        if (count > 0 && modules[count - 1].path == m.path && m.offset != 0) {
            Module& last = modules[count - 1];
            if (m.end > last.end) last.end = m.end;
            last.executable = last.executable || m.executable;
            return;
        }
        // Once the table is full, new files are skipped, but the extension step above still grows
        // the last kept module.
        if (count == kMaxModules) return;
        modules[count++] = Module{m.start, m.end, m.path, m.executable};
    });
    // Compacts the table in place to the modules with an executable mapping, keeping the order of
    // the maps text.
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (modules[i].executable) modules[kept++] = modules[i];
    return kept;
}

// True only when a single readable mapping covers the whole range, so a range that crosses two
// adjacent mappings counts as unreadable. The last test rejects an end address that wraps past
// zero.
bool readable(std::string_view maps, uint64_t address, uint64_t size) {
    bool ok = false;
    for_each_mapping(maps, [&](const Mapping& m) {
        if (m.readable && address >= m.start && address + size <= m.end && address + size >= address) ok = true;
    });
    return ok;
}

// The GNU build id from the ELF headers mapped at the module's base.
std::string_view build_id(std::string_view maps, const Module& module) {
    const uint64_t base = module.base;
    // Every direct read of process memory is first checked against the maps text, so a bad header
    // or pointer ends the search with no id.
    if (!readable(maps, base, sizeof(Elf64_Ehdr))) return {};
    Elf64_Ehdr eh;
    std::memcpy(&eh, reinterpret_cast<const void*>(base), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_phentsize != sizeof(Elf64_Phdr))
        return {};
    const uint64_t ph = base + eh.e_phoff;
    if (!readable(maps, ph, uint64_t{eh.e_phnum} * sizeof(Elf64_Phdr))) return {};
    auto phdr = [&](int i) {
        Elf64_Phdr p;
        std::memcpy(&p, reinterpret_cast<const void*>(ph + i * sizeof(Elf64_Phdr)), sizeof p);
        return p;
    };
    // The lowest PT_LOAD address, rounded down to its page, matches the module base. bias turns
    // the notes' link-time addresses into run-time ones: base 0x7f0000400000 with a first load at
    // 0 gives bias 0x7f0000400000.
    uint64_t first_load = UINT64_MAX;
    for (int i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr p = phdr(i);
        if (p.p_type == PT_LOAD && p.p_vaddr < first_load) first_load = p.p_vaddr & ~uint64_t{0xFFF};
    }
    if (first_load == UINT64_MAX) return {};
    const uint64_t bias = base - first_load;
    for (int i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr p = phdr(i);
        if (p.p_type != PT_NOTE) continue;
        const uint64_t start = bias + p.p_vaddr;
        if (!readable(maps, start, p.p_memsz)) continue;
        const auto* notes = reinterpret_cast<const unsigned char*>(start);
        // Each note header is followed by its name and its descriptor, each padded to 4 bytes. A
        // note that runs past the segment ends the walk. A match is returned as a view into the
        // mapped image.
        for (uint64_t off = 0; off + sizeof(Elf64_Nhdr) <= p.p_memsz;) {
            Elf64_Nhdr nh;
            std::memcpy(&nh, notes + off, sizeof nh);
            uint64_t name_at = off + sizeof nh;
            // Padding example: namesz 4 stays 4 and descsz 20 stays 20, but a 5-byte name pads to
            // 8.
            uint64_t desc_at = name_at + ((nh.n_namesz + 3) & ~3u);
            uint64_t next = desc_at + ((nh.n_descsz + 3) & ~3u);
            if (next > p.p_memsz) break;
            if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 && std::memcmp(notes + name_at, "GNU", 4) == 0)
                return {reinterpret_cast<const char*>(notes + desc_at), nh.n_descsz};
            off = next;
        }
    }
    return {};
}

// A MINIDUMP_STRING: byte length, UTF-16LE text, a 16-bit terminator.
uint32_t add_string(Arena& a, std::string_view utf8) {
    // Count the UTF-16 units first.
    size_t units = 0, bad = 0;
    // The first pass counts UTF-16 units so the string can be taken as one block: two units for a
    // 4-byte sequence and one for any other. When utf8_sequence returns 0, it skips `bad` bytes
    // and counts one replacement unit.
    for (size_t i = 0; i < utf8.size();) {
        size_t n = utf8_sequence(utf8, i, bad);
        units += n == 4 ? 2 : 1;
        i += n ? n : bad;
    }
    // The block holds the 4-byte length, the units and a 2-byte terminator that take already
    // zeroed. The length leaves out the terminator: "ab" takes 10 bytes and stores 4.
    uint32_t at = a.take(4 + units * 2 + 2);
    if (!at) return 0;
    a.put<uint32_t>(at, static_cast<uint32_t>(units * 2));
    uint32_t w = at + 4;
    for (size_t i = 0; i < utf8.size();) {
        size_t n = utf8_sequence(utf8, i, bad);
        char32_t c = 0xFFFD;
        if (n) {
            const auto* p = reinterpret_cast<const unsigned char*>(utf8.data() + i);
            // The lead byte keeps only its payload bits (mask 0x1F for n=2, 0x0F for n=3, 0x07 for
            // n=4), and each continuation byte adds 6 bits.
            c = n == 1 ? p[0] : p[0] & (0x7F >> n);
            for (size_t k = 1; k < n; ++k) c = (c << 6) | (p[k] & 0x3F);
        }
        i += n ? n : bad;
        // Code points above U+FFFF become a surrogate pair; U+1F600 gives D83D DE00.
        if (c >= 0x10000) {
            a.put<uint16_t>(w, static_cast<uint16_t>(0xD800 + ((c - 0x10000) >> 10)));
            a.put<uint16_t>(w + 2, static_cast<uint16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
            w += 4;
        } else {
            a.put<uint16_t>(w, static_cast<uint16_t>(c));
            w += 2;
        }
    }
    return at;
}

// Fills an amd64 CONTEXT record at `at` from the signal's ucontext. It writes the valid-part
// flags, the segment selectors split out of the packed REG_CSGSFS, the flags register and the
// integer registers in the record's order. It also copies the FXSAVE area and MXCSR when
// floating-point state is present.
void fill_context(Arena& a, uint32_t at, const ucontext_t* uc) {
    const greg_t* g = uc->uc_mcontext.gregs;
    // The floating-point flag is set only when fpregs exists, so readers do not treat the zeroed
    // area as real register values.
    a.put<uint32_t>(at + 0x30, kContextAmd64 | kContextControl | kContextInteger | kContextSegments |
                                   (uc->uc_mcontext.fpregs ? kContextFloatingPoint : 0));
    const uint64_t csgsfs = static_cast<uint64_t>(g[REG_CSGSFS]);
    a.put<uint16_t>(at + 0x38, static_cast<uint16_t>(csgsfs & 0xFFFF));          // cs
    a.put<uint16_t>(at + 0x40, static_cast<uint16_t>((csgsfs >> 16) & 0xFFFF));  // gs
    a.put<uint16_t>(at + 0x3E, static_cast<uint16_t>((csgsfs >> 32) & 0xFFFF));  // fs
    a.put<uint32_t>(at + 0x44, static_cast<uint32_t>(g[REG_EFL]));
    // Rax, Rcx, Rdx, Rbx, Rsp, Rbp, Rsi, Rdi, R8 ... R15, then Rip.
    const int order[] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI, REG_R8,
                         REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
    // 17 registers of 8 bytes each from 0x78, so Rip lands at 0x78 + 16 * 8 = 0xF8.
    for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i)
        a.put<uint64_t>(at + 0x78 + static_cast<uint32_t>(i) * 8, static_cast<uint64_t>(g[order[i]]));
    if (uc->uc_mcontext.fpregs) {
        // The FXSAVE image is the same in both layouts.
        std::memcpy(arena + at + 0x100, uc->uc_mcontext.fpregs, 512);
        a.put<uint32_t>(at + 0x34, uc->uc_mcontext.fpregs->mxcsr);
    }
}

// Writes memory of this process; unreadable pages become zeros.
bool write_memory(int fd, uint64_t start, uint64_t size) {
    static const char zeros[4096] = {};
    while (size > 0) {
        // Writes at most up to the next 4096 boundary, so an unreadable page affects only its own
        // chunk: a start of 0x1ff0 gives a first chunk of 16 bytes.
        uint64_t chunk = 4096 - (start & 4095);
        if (chunk > size) chunk = size;
        ssize_t n = ::write(fd, reinterpret_cast<const void*>(start), chunk);
        if (n < 0 && errno == EINTR) continue;
        // write() reports EFAULT for an unreadable source, so zeros take that chunk's place and
        // the file keeps its planned length. A short write advances by n and loops for the rest.
        if (n < 0 && errno == EFAULT) {
            if (!sigsafe::write_all(fd, zeros, chunk)) return false;
            n = static_cast<ssize_t>(chunk);
        }
        if (n <= 0) return false;
        start += static_cast<uint64_t>(n);
        size -= static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

// Splits a line such as "7f00-7f10 r-xp 00001000 08:01 42 /lib/x.so" into start, end, permission
// bits, offset and path. The path is everything after the inode field, inner spaces included, or
// empty. A line without the dash, the permissions or the offset is rejected, and for_each_mapping
// skips it.
bool parse_maps_line(std::string_view line, Mapping& out) {
    // start-end perms offset dev inode [path]
    std::string_view s = line;
    if (!parse_hex(s, out.start) || s.empty() || s[0] != '-') return false;
    s.remove_prefix(1);
    // The size check guarantees that the space and the permission letters read below exist.
    if (!parse_hex(s, out.end) || s.size() < 6 || s[0] != ' ') return false;
    out.readable = s[1] == 'r';
    out.writable = s[2] == 'w';
    out.executable = s[3] == 'x';
    // substr(1) drops the space before the permissions, so skip_field steps over them to the
    // offset.
    s = skip_field(s.substr(1));
    if (!parse_hex(s, out.offset)) return false;
    s = skip_field(skip_field(skip_field(s)));  // the rest of offset, dev, inode
    out.path = s;
    return true;
}

// Finds the module whose span holds the address, then confirms that a mapping of that same file
// holds it. An address in a gap inside the span answers "" and is not passed on to a later module.
// The static module table is rebuilt on each call.
std::string_view module_at(std::string_view maps, uint64_t address) {
    int count = collect_modules(maps);
    for (int i = 0; i < count; ++i) {
        if (address < modules[i].base || address >= modules[i].end) continue;
        // The address must lie in a mapping of the file itself, not in a
        // gap or anonymous memory between its mappings.
        std::string_view found;
        for_each_mapping(maps, [&](const Mapping& m) {
            if (address >= m.start && address < m.end && m.path == modules[i].path) found = m.path;
        });
        return found;
    }
    return {};
}

void remember_system_facts() {
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    // Capped at 255 because the count is stored in a single byte of the system-information record.
    if (n > 0) processor_count = static_cast<uint32_t>(n > 255 ? 255 : n);
}

// Lays out the fixed records in the arena, then writes the arena, the maps text and the stack
// bytes in that order. The maps stream entry and the two stack offsets are filled in last, once
// the arena's final size fixes where that trailing data goes.
int write(int fd, const Crash& crash, std::string_view maps) {
    Arena a;
    constexpr uint32_t kStreams = 7;
    // The header comes first, at offset 0, with the 7 directory entries right after it. kStreams
    // must equal the number of add_stream calls below.
    const uint32_t header = a.take(32);
    const uint32_t directory = a.take(kStreams * 12);
    uint32_t stream = 0;
    // Each directory entry is 12 bytes: stream type, size and file offset, filled in the order the
    // streams are added.
    auto add_stream = [&](uint32_t type, uint32_t at, uint32_t size) {
        uint32_t d = directory + stream++ * 12;
        a.put<uint32_t>(d, type);
        a.put<uint32_t>(d + 4, size);
        a.put<uint32_t>(d + 8, at);
        return d;
    };

    a.put<uint32_t>(header, kSignature);
    a.put<uint32_t>(header + 4, kVersion);
    a.put<uint32_t>(header + 8, kStreams);
    a.put<uint32_t>(header + 12, directory);
    // Only the low 32 bits of the crash time fit the header field.
    a.put<uint32_t>(header + 20, static_cast<uint32_t>(crash.time));

    // System information.
    const uint32_t sys = a.take(56);
    a.put<uint16_t>(sys, kArchitectureAmd64);
    a.put<uint8_t>(sys + 6, static_cast<uint8_t>(processor_count));
    a.put<uint32_t>(sys + 20, kPlatformLinux);
    struct utsname uts;
    if (::uname(&uts) == 0) {
        // Kernel release "6.1.0-18-amd64" -> major, minor, build.
        std::string_view release(uts.release);
        uint64_t parts[3] = {0, 0, 0};
        // Reads up to three dot-separated numbers, each ending at the first non-digit, so
        // "6.1.0-18-amd64" gives 6, 1 and 0.
        for (int i = 0; i < 3 && !release.empty(); ++i) {
            uint64_t v = 0;
            size_t k = 0;
            while (k < release.size() && release[k] >= '0' && release[k] <= '9') v = v * 10 + (release[k++] - '0');
            parts[i] = v;
            release.remove_prefix(k);
            if (release.empty() || release[0] != '.') break;
            release.remove_prefix(1);
        }
        a.put<uint32_t>(sys + 8, static_cast<uint32_t>(parts[0]));
        a.put<uint32_t>(sys + 12, static_cast<uint32_t>(parts[1]));
        a.put<uint32_t>(sys + 16, static_cast<uint32_t>(parts[2]));
        // The text stored at sys+24 joins sysname, release, version and machine with spaces, built
        // in a fixed-size buffer.
        sigsafe::StaticText<600> csd;
        csd.add(uts.sysname).add(' ').add(uts.release).add(' ').add(uts.version).add(' ').add(uts.machine);
        a.put<uint32_t>(sys + 24, add_string(a, csd.view()));
    } else {
        // The record still needs a valid string offset when uname fails, so an empty string is
        // stored.
        a.put<uint32_t>(sys + 24, add_string(a, ""));
    }
    add_stream(kSystemInfoStream, sys, 56);

    // Process id.
    const uint32_t misc = a.take(24);
    a.put<uint32_t>(misc, 24);
    a.put<uint32_t>(misc + 4, 1);  // the process id is set
    a.put<uint32_t>(misc + 8, static_cast<uint32_t>(crash.process_id));
    add_stream(kMiscInfoStream, misc, 24);

    // The crashing thread's registers.
    const uint32_t context = a.take(kContextSize);
    // Without a context the record stays zeroed but still takes its space, because the thread and
    // exception records point at it.
    if (crash.context) fill_context(a, context, crash.context);

    // Its stack: from below the stack pointer to the top of its mapping.
    uint64_t stack_start = 0, stack_size = 0;
    if (crash.context) {
        const uint64_t sp = static_cast<uint64_t>(crash.context->uc_mcontext.gregs[REG_RSP]);
        // The stack is the readable mapping that holds sp. Capture runs from 128 bytes below sp,
        // aligned down to 16, up to 512 KiB above sp or the mapping's end, whichever comes first.
        // For example, sp 0x7ffc1000 in a mapping ending at 0x7ffc3000 gives start 0x7ffc0f80 and
        // size 0x2080.
        for_each_mapping(maps, [&](const Mapping& m) {
            if (!m.readable || sp < m.start || sp >= m.end) return;
            stack_start = sp - kRedZone >= m.start ? (sp - kRedZone) & ~uint64_t{15} : m.start;
            uint64_t end = m.end - sp > kStackBytes ? sp + kStackBytes : m.end;
            stack_size = end - stack_start;
        });
    }

    // One thread record. Its stack's file offset at thread+36 is filled in after the fixed part is
    // sized.
    const uint32_t threads = a.take(4 + kThreadSize);
    a.put<uint32_t>(threads, 1);
    const uint32_t thread = threads + 4;
    a.put<uint32_t>(thread, static_cast<uint32_t>(crash.thread_id));
    a.put<uint64_t>(thread + 24, stack_start);
    a.put<uint32_t>(thread + 32, static_cast<uint32_t>(stack_size));
    a.put<uint32_t>(thread + 40, kContextSize);
    a.put<uint32_t>(thread + 44, context);
    add_stream(kThreadListStream, threads, 4 + kThreadSize);

    // The memory list repeats the stack range. With no stack found, the count is 0 and the stream
    // covers only the count.
    const uint32_t memory = a.take(4 + 16);
    a.put<uint32_t>(memory, stack_size ? 1 : 0);
    a.put<uint64_t>(memory + 4, stack_start);
    a.put<uint32_t>(memory + 12, static_cast<uint32_t>(stack_size));
    add_stream(kMemoryListStream, memory, stack_size ? 4 + 16 : 4);

    // The signal as the exception: code = signal number, flags = si_code,
    // address = faulting instruction, second parameter = faulting data address.
    const uint32_t exception = a.take(168);
    a.put<uint32_t>(exception, static_cast<uint32_t>(crash.thread_id));
    a.put<uint32_t>(exception + 8, static_cast<uint32_t>(crash.signal));
    a.put<uint32_t>(exception + 12, static_cast<uint32_t>(crash.signal_code));
    if (crash.context)
        a.put<uint64_t>(exception + 24, static_cast<uint64_t>(crash.context->uc_mcontext.gregs[REG_RIP]));
    // Two exception parameters: first whether the fault was a write (bit 1 of the page-fault error
    // code), then the faulting address.
    a.put<uint32_t>(exception + 32, 2);
    if (crash.context) a.put<uint64_t>(exception + 40, (crash.context->uc_mcontext.gregs[REG_ERR] & 2) ? 1 : 0);
    a.put<uint64_t>(exception + 48, crash.fault_address);
    a.put<uint32_t>(exception + 160, kContextSize);
    a.put<uint32_t>(exception + 164, context);
    add_stream(kExceptionStream, exception, 168);

    // Modules with their names and build ids.
    const int count = collect_modules(maps);
    // Rebuilds the static module table that the loop below reads. Any take that fails in the loop
    // only sets full, which is checked after the list is done.
    const uint32_t module_list = a.take(4 + static_cast<size_t>(count) * kModuleSize);
    if (module_list) {
        a.put<uint32_t>(module_list, static_cast<uint32_t>(count));
        for (int i = 0; i < count; ++i) {
            const uint32_t m = module_list + 4 + static_cast<uint32_t>(i) * kModuleSize;
            a.put<uint64_t>(m, modules[i].base);
            a.put<uint32_t>(m + 8, static_cast<uint32_t>(modules[i].end - modules[i].base));
            a.put<uint32_t>(m + 20, add_string(a, modules[i].path));
            std::string_view id = build_id(maps, modules[i]);
            if (!id.empty()) {
                // The CodeView record is the signature followed by the raw build-id bytes; its
                // size and offset go at m+76 and m+80.
                uint32_t cv = a.take(4 + id.size());
                if (cv) {
                    a.put<uint32_t>(cv, kCvSignatureElfBuildId);
                    std::memcpy(arena + cv + 4, id.data(), id.size());
                    a.put<uint32_t>(m + 76, static_cast<uint32_t>(4 + id.size()));
                    a.put<uint32_t>(m + 80, cv);
                }
            }
        }
    }
    add_stream(kModuleListStream, module_list, 4 + static_cast<uint32_t>(count) * kModuleSize);
    // A full arena means some records point at offset 0, so the dump is given up with ENOMEM.
    if (a.full()) return ENOMEM;

    // The memory map text and the stack bytes follow the fixed part.
    const uint64_t maps_at = (a.used() + 7) & ~size_t{7};
    const uint64_t stack_at = (maps_at + maps.size() + 15) & ~uint64_t{15};
    // Every offset in the format is 32-bit, so a file that would reach past 4 GiB is refused with
    // EFBIG.
    if (stack_at + stack_size > UINT32_MAX) return EFBIG;
    add_stream(kLinuxMapsStream, static_cast<uint32_t>(maps_at), static_cast<uint32_t>(maps.size()));
    a.put<uint32_t>(thread + 36, static_cast<uint32_t>(stack_at));
    a.put<uint32_t>(memory + 16, static_cast<uint32_t>(stack_at));

    static const char padding[16] = {};
    // errno is cleared first, so a failure that sets no errno is reported as EIO.
    errno = 0;
    bool ok = sigsafe::write_all(fd, arena, a.used()) && sigsafe::write_all(fd, padding, maps_at - a.used()) &&
              sigsafe::write_all(fd, maps.data(), maps.size()) &&
              sigsafe::write_all(fd, padding, stack_at - maps_at - maps.size()) &&
              write_memory(fd, stack_start, stack_size);
    if (!ok) return errno ? errno : EIO;
    return 0;
}

}  // namespace nabrisk::platform::minidump
