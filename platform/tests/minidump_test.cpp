/*
 * Exercises the minidump code along two paths: parsing `/proc/self/maps` text and finding the
 * module that holds an address, then writing a whole crash dump through `crash::write_crash_dump`.
 * The maps tests run against the fixed `kMaps` listing. The dump tests build a `FakeCrash` from
 * the calling thread's own register context and live maps, write into temporary folders, and read
 * the file's header and stream directory back word by word. `outcome_of` is the single route into
 * the writer: it returns the text the writer reports, which is either the dump's path or a "no
 * dump (...)" reason.
 */
#include <gtest/gtest.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "platform/minidump.h"
#include "shell/native_crash.h"
#include "tests/support.h"

using namespace nabrisk;
namespace fs = std::filesystem;
namespace md = platform::minidump;

namespace {

// Fixed listing that the module lookups rely on: one executable split into three mappings by
// permission, an anonymous heap, a read-only data file, a deleted library whose code and data are
// separated by an unnamed no-access mapping, and the stack.
const char* kMaps =
    "55d4c0de0000-55d4c0de1000 r--p 00000000 08:01 1234                       /opt/app/bin/app\n"
    "55d4c0de1000-55d4c0de5000 r-xp 00001000 08:01 1234                       /opt/app/bin/app\n"
    "55d4c0de5000-55d4c0de6000 rw-p 00005000 08:01 1234                       /opt/app/bin/app\n"
    "55d4c0de6000-55d4c0de8000 rw-p 00000000 00:00 0                          [heap]\n"
    "7f0000000000-7f0000001000 r--p 00000000 08:01 99                         /data/table.bin\n"
    "7f0000010000-7f0000020000 r-xp 00000000 08:01 77                         /usr/lib/libx.so (deleted)\n"
    "7f0000020000-7f0000030000 ---p 00000000 00:00 0 \n"
    "7f0000030000-7f0000031000 rw-p 00020000 08:01 77                         /usr/lib/libx.so (deleted)\n"
    "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0                          [stack]\n";

TEST(Minidump, ReadsMapsLines) {
    md::Mapping m;
    // The path holds an inner space, so the parser must take the rest of the line after the inode
    // column rather than the next whitespace-separated word.
    ASSERT_TRUE(md::parse_maps_line(
        "55d4c0de1000-55d4c0de5000 r-xp 00001000 08:01 1234                       /opt/app/bin/my app", m));
    EXPECT_EQ(m.start, 0x55d4c0de1000u);
    EXPECT_EQ(m.end, 0x55d4c0de5000u);
    // The offset column is read as hex: "00001000" gives 0x1000.
    EXPECT_EQ(m.offset, 0x1000u);
    EXPECT_TRUE(m.readable);
    EXPECT_FALSE(m.writable);
    EXPECT_TRUE(m.executable);
    EXPECT_EQ(m.path, "/opt/app/bin/my app");
    // A line that ends after the inode (with one trailing space) still parses, with an empty path;
    // "---p" leaves every permission flag false.
    ASSERT_TRUE(md::parse_maps_line("7f0000020000-7f0000030000 ---p 00000000 00:00 0 ", m));
    EXPECT_EQ(m.path, "");
    EXPECT_FALSE(m.readable);
    // Empty and unparseable lines return false instead of a half-filled mapping.
    EXPECT_FALSE(md::parse_maps_line("", m));
    EXPECT_FALSE(md::parse_maps_line("garbage", m));
}

// Addresses sit on range edges: 0x55d4c0de0000 is the first byte of the app, and 0x55d4c0de5fff is
// its last, because ends are exclusive and 0x55d4c0de6000 already belongs to the heap. Both the
// app's header and table.bin are "r--p", yet only the app counts, since its path also has an
// executable mapping. The "(deleted)" suffix stays in the returned name.
TEST(Minidump, FaultingModuleComesFromTheMemoryMap) {
    struct Case {
        uint64_t address;
        const char* module;
    } cases[] = {
        {0x55d4c0de2345, "/opt/app/bin/app"},  // code
        {0x55d4c0de0000, "/opt/app/bin/app"},  // headers
        {0x55d4c0de5fff, "/opt/app/bin/app"},  // data
        {0x55d4c0de6000, ""},                  // heap
        {0x7f0000000100, ""},                  // a mapped data file is no module
        {0x7f0000010010, "/usr/lib/libx.so (deleted)"},
        {0x7f0000020010, ""},  // a gap inside a module's range
        {0x7f0000030010, "/usr/lib/libx.so (deleted)"},
        {0x1000, ""},
        {0, ""},
    };
    // Printing the failing address in hex makes it match the table above.
    for (const auto& c : cases) EXPECT_EQ(md::module_at(kMaps, c.address), c.module) << std::hex << c.address;
}

// A crash description of the calling thread, as the signal handler sees one.
struct FakeCrash {
    // Filled by `getcontext`, so the writer receives a real register context of this thread.
    ucontext_t context;
    md::Crash crash;
    std::string maps;
    FakeCrash(uint64_t time) {
        getcontext(&context);
        // The exception-stream check in WrittenDumpHasTheStandardLayout expects exactly this
        // signal number.
        crash.signal = 11;
        crash.signal_code = 1;
        crash.context = &context;
        crash.thread_id = static_cast<int>(gettid());
        crash.process_id = getpid();
        crash.time = time;
        // Read once at construction, so the dump's maps stream can be compared byte for byte with
        // this same string.
        maps = test::read_file("/proc/self/maps");
    }
};

std::string outcome_of(const std::string& dir, const FakeCrash& fake) {
    // The writer reports into a fixed-capacity text buffer rather than returning a string; the
    // view is copied out before the buffer goes away.
    platform::sigsafe::StaticText<4400> outcome;
    crash::write_crash_dump(outcome, dir.c_str(), fake.crash, fake.maps);
    return std::string(outcome.view());
}

TEST(Minidump, WrittenDumpHasTheStandardLayout) {
    test::TempDir tmp;
    FakeCrash fake(1709622489);
    // The "logs" folder does not exist yet, so the writer has to create it.
    const std::string dir = tmp / "logs";
    // The dump is named after the crash time: crash-<time>.dmp.
    EXPECT_EQ(outcome_of(dir, fake), dir + "/crash-1709622489.dmp");
    std::string dump = test::read_file(dir + "/crash-1709622489.dmp");
    // Guarantees that the header words read below at offsets 4, 8 and 12 lie inside the file.
    ASSERT_GT(dump.size(), 32u);
    // `memcpy` avoids unaligned reads, and the value comes out in host byte order.
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, dump.data() + at, 4);
        return v;
    };
    EXPECT_EQ(dump.substr(0, 4), "MDMP");
    // Only the low 16 bits of the version word are pinned.
    EXPECT_EQ(u32(4) & 0xFFFF, 0xa793u);
    // The header word at 8 is the stream count, and the word at 12 is where the stream directory
    // starts.
    const uint32_t streams = u32(8), directory = u32(12);
    std::set<uint32_t> types;
    // Each directory entry takes 12 bytes: type, size, offset. Entry 2, for example, starts at
    // directory + 24.
    for (uint32_t i = 0; i < streams; ++i) {
        const uint32_t type = u32(directory + i * 12), size = u32(directory + i * 12 + 4),
                       rva = u32(directory + i * 12 + 8);
        // The sum is taken in 64 bits, so a huge offset plus size cannot wrap around in 32 bits
        // and pass.
        EXPECT_LE(uint64_t{rva} + size, dump.size()) << type;
        types.insert(type);
        // The contents of this stream must be exactly the maps text the crash carried.
        if (type == 0x47670009) {
            EXPECT_EQ(dump.substr(rva, size), fake.maps);
        }
        if (type == 6) {
            EXPECT_EQ(u32(rva + 8), 11u);  // the signal as the exception code
        }
    }
    // The set of stream types must match exactly, so an extra or a missing stream fails.
    EXPECT_EQ(types, (std::set<uint32_t>{3, 4, 5, 6, 7, 15, 0x47670009}));
    // Masking with `perms::all` ignores file-type bits; only owner read and write may be set.
    EXPECT_EQ(fs::status(dir + "/crash-1709622489.dmp").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// Six older dumps plus the new one: the two oldest (…001 and …002) go, leaving the four newest old
// dumps and the new one. "OLD.DMP" does not follow the lowercase crash-*.dmp naming and is left
// alone.
TEST(Minidump, WrittenDumpPrunesTheOldOnes) {
    test::TempDir tmp;
    for (int i = 1; i <= 6; ++i) test::write_file(tmp / ("crash-170000000" + std::to_string(i) + ".dmp"), "x");
    test::write_file(tmp / "OLD.DMP", "x");
    FakeCrash fake(1800000000);
    EXPECT_EQ(outcome_of(tmp.path(), fake), tmp / "crash-1800000000.dmp");
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp.path())) left.insert(e.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"crash-1700000003.dmp", "crash-1700000004.dmp", "crash-1700000005.dmp",
                                           "crash-1700000006.dmp", "crash-1800000000.dmp", "OLD.DMP"}));
}

TEST(Minidump, FailuresBecomeNoDumpOutcomes) {
    test::TempDir tmp;
    FakeCrash fake(1709622489);

    // The logs folder cannot be created: a file stands in its way.
    test::write_file(tmp / "blocked", "x");
    // `blocked` is a regular file, so "blocked/logs" cannot be created as a folder.
    EXPECT_EQ(outcome_of(tmp / "blocked/logs", fake), "no dump (couldn't create logs dir)");

    // The dump file cannot be created: a folder has its name.
    fs::create_directories(tmp / "taken/crash-1709622489.dmp");
    EXPECT_EQ(outcome_of(tmp / "taken", fake), "no dump (couldn't create file)");

    // The writer fails: the file leads to a full device. The failed dump is
    // removed.
    fs::create_directories(tmp / "full");
    // The symlink lets the open succeed, while every write to `/dev/full` fails with no space
    // left.
    fs::create_symlink("/dev/full", tmp / "full/crash-1709622489.dmp");
    EXPECT_EQ(outcome_of(tmp / "full", fake),
              "no dump (MiniDumpWriteDump failed: No space left on device (0x8007001C))");
    // `symlink_status` checks the link itself; `exists` would follow it to `/dev/full`, which
    // always exists.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "full/crash-1709622489.dmp")));
}

}  // namespace
