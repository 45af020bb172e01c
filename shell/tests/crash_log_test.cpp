/*
 * Checks the crash log writer and its text builders. Records are appended with a UTC header,
 * repaired to valid UTF-8 and rotated past 256 KiB. Native crash, panic and dump-failure texts are
 * formatted, dump names are matched, and old dumps are pruned to the last five. Readers extract
 * the recent part of the log for the crash_log_info command.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/crash_log.h"
#include "shell/crash_record.h"
#include "shell/text.h"
#include "tests/support.h"

using namespace nabrisk;
namespace fs = std::filesystem;

namespace {

std::string native_text(uint32_t code, uint64_t address, std::string_view module, std::string_view outcome) {
    // The builders write into fixed-size StaticText buffers, which are then copied out as
    // std::string for comparison.
    platform::sigsafe::StaticText<1024> text;
    crash::add_native_crash_text(text, code, address, module, outcome);
    return std::string(text.view());
}

std::string failed_outcome(int errnum) {
    platform::sigsafe::StaticText<256> text;
    crash::add_dump_failed_outcome(text, errnum);
    return std::string(text.view());
}

// Sets APPDATA for the test's lifetime.
class AppDataScope {
public:
    // setenv changes the environment of the whole process. The destructor puts back the old value,
    // or removes the variable if there was none.
    explicit AppDataScope(const std::string& value) {
        if (const char* old = std::getenv("APPDATA")) old_ = old;
        setenv("APPDATA", value.c_str(), 1);
    }
    ~AppDataScope() {
        if (old_)
            setenv("APPDATA", old_->c_str(), 1);
        else
            unsetenv("APPDATA");
    }

private:
    std::optional<std::string> old_;
};

TEST(CrashRecord, DatesFollowTheProlepticGregorianCalendarInUtc) {
    struct Case {
        uint64_t seconds;
        // The cases cover the epoch, a leap day in a century year divisible by 400, a century year
        // that is not a leap year, the last second of year 9999 and a year beyond it.
        const char* header;
    } cases[] = {
        {0, "[1970-01-01 00:00:00 UTC] app v26.0.3\n"},
        {1709622489, "[2024-03-05 07:08:09 UTC] app v26.0.3\n"},
        {951782400, "[2000-02-29 00:00:00 UTC] app v26.0.3\n"},
        {951868799, "[2000-02-29 23:59:59 UTC] app v26.0.3\n"},
        {4107542400, "[2100-03-01 00:00:00 UTC] app v26.0.3\n"},
        {253402300799, "[9999-12-31 23:59:59 UTC] app v26.0.3\n"},
        {68043243391, "[4126-03-16 12:56:31 UTC] app v26.0.3\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(crash::record_header(c.seconds), c.header) << c.seconds;
}

TEST(CrashRecord, FirstRecordCreatesTheFolderAndTheLog) {
    test::TempDir tmp;
    std::string dir = tmp / "a/b/logs";
    // The nested folders are created first. The invalid byte \xff becomes U+FFFD (EF BF BD), and
    // the record is header, text and "\n\n".
    crash::append_crash_record_in(dir.c_str(), "first\xff text", 1709622489);
    EXPECT_EQ(test::read_file(dir + "/crash.log"), "[2024-03-05 07:08:09 UTC] app v26.0.3\nfirst\xEF\xBF\xBD text\n\n");
    // A second call appends after the first record rather than replacing the file.
    crash::append_crash_record_in(dir.c_str(), "second", 0);
    EXPECT_EQ(test::read_file(dir + "/crash.log"),
              "[2024-03-05 07:08:09 UTC] app v26.0.3\nfirst\xEF\xBF\xBD text\n\n"
              "[1970-01-01 00:00:00 UTC] app v26.0.3\nsecond\n\n");
}

TEST(CrashRecord, LargeRecordsAreWrittenWhole) {
    test::TempDir tmp;
    // A lone lead byte 0xC3 followed by 'y' is invalid and is replaced. The 40,000-byte record
    // must still be written complete.
    std::string text = std::string(40000, 'x') + "\xC3" + std::string(10, 'y');
    crash::append_crash_record_in(tmp.path().c_str(), text, 0);
    EXPECT_EQ(test::read_file(tmp / "crash.log"), "[1970-01-01 00:00:00 UTC] app v26.0.3\n" + std::string(40000, 'x') +
                                                      "\xEF\xBF\xBD" + std::string(10, 'y') + "\n\n");
}

TEST(CrashRecord, RecordsFromManyThreadsStayWhole) {
    test::TempDir tmp;
    std::vector<std::thread> threads;
    // Eight threads each append ten records of about 3,000 bytes to the same log at the same time.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::string text = "thread " + std::to_string(t) + "\n" + std::string(3000, static_cast<char>('a' + t));
            for (int i = 0; i < 10; ++i) crash::append_crash_record_in(tmp.path().c_str(), text, 0);
        });
    for (auto& t : threads) t.join();
    std::string log = test::read_file(tmp / "crash.log");
    std::string expected;
    size_t count = 0;
    for (size_t at = 0; at < log.size(); ++count) {
        const std::string header = "[1970-01-01 00:00:00 UTC] app v26.0.3\nthread ";
        ASSERT_EQ(log.compare(at, header.size(), header), 0) << at;
        // t is below 8, so its number is a single digit right after the header.
        int t = log[at + header.size()] - '0';
        std::string record = header + std::to_string(t) + "\n" + std::string(3000, static_cast<char>('a' + t)) + "\n\n";
        // Each record is compared whole at its offset, so interleaved or split writes fail here.
        ASSERT_EQ(log.compare(at, record.size(), record), 0) << at;
        at += record.size();
    }
    // Eighty records of about 3,050 bytes make about 240 KiB, below the rotation size.
    EXPECT_EQ(count, 80u);  // about 240 KiB: no rotation
}

TEST(CrashRecord, TheLogRotatesOnceItHasGrownPast256KiB) {
    const std::string record = "[1970-01-01 00:00:00 UTC] app v26.0.3\nnew\n\n";
    struct Case {
        size_t size;
        bool rotates;
    } cases[] = {{262144, false}, {262145, true}, {300000, true}};
    for (const auto& c : cases) {
        test::TempDir tmp;
        const std::string log = tmp / "crash.log", old = tmp / "crash.old.log";
        const std::string before(c.size, 'x');
        test::write_file(log, before);
        test::write_file(old, "older generation");
        crash::append_crash_record_in(tmp.path().c_str(), "new", 0);
        if (c.rotates) {
            EXPECT_EQ(test::read_file(old), before) << c.size;
            EXPECT_EQ(test::read_file(log), record) << c.size;
        } else {
            EXPECT_EQ(test::read_file(old), "older generation") << c.size;
            EXPECT_EQ(test::read_file(log), before + record) << c.size;
        }
    }
}

TEST(CrashRecord, AnUnusableFolderLosesTheRecordSilently) {
    test::TempDir tmp;
    test::write_file(tmp / "file", "x");
    // Both a path through a regular file and an empty path return without throwing or creating
    // anything.
    crash::append_crash_record_in((tmp / "file/logs").c_str(), "lost", 0);
    crash::append_crash_record_in("", "lost", 0);
    EXPECT_FALSE(fs::exists(tmp / "file/logs"));
}

TEST(CrashRecord, PanicRecordText) {
    // The panic text is a prefix, the message, a "backtrace:" line and the frames, with no
    // trailing newline.
    EXPECT_EQ(crash::panic_record_text("thread 'main' panicked at a.cpp:3:\nboom", "   0: f\n   1: g"),
              "TARVO PANIC: thread 'main' panicked at a.cpp:3:\nboom\nbacktrace:\n   0: f\n   1: g");
}

TEST(CrashRecord, NativeCrashRecordText) {
    // The code is printed as eight lowercase hex digits and the address in minimal hex: zero
    // prints as 0x0.
    EXPECT_EQ(native_text(11, 0x55d4c0de1234, "/usr/bin/app", "/logs/crash-1.dmp"),
              "NATIVE CRASH: exception 0x0000000b at 0x55d4c0de1234\nfaulting module: /usr/bin/app\n"
              "minidump: /logs/crash-1.dmp");
    EXPECT_EQ(native_text(6, 0, "<unknown module>", crash::kNoDumpNoDir),
              "NATIVE CRASH: exception 0x00000006 at 0x0\nfaulting module: <unknown module>\n"
              "minidump: no dump (couldn't create logs dir)");
    EXPECT_EQ(native_text(0xC0000005u, 0x1000, "m", crash::kNoDumpNoFile),
              "NATIVE CRASH: exception 0xc0000005 at 0x1000\nfaulting module: m\n"
              "minidump: no dump (couldn't create file)");
}

TEST(CrashRecord, DumpFailureNamesTheErrorAsAnHresult) {
    // The value is 0x80070000 combined with errno: ENOSPC is 28, which gives 0x8007001C. An errno
    // without a known message, such as 4000 giving 0x80070FA0, shows only the number.
    EXPECT_EQ(failed_outcome(ENOSPC), "no dump (MiniDumpWriteDump failed: No space left on device (0x8007001C))");
    EXPECT_EQ(failed_outcome(EFAULT), "no dump (MiniDumpWriteDump failed: Bad address (0x8007000E))");
    EXPECT_EQ(failed_outcome(4000), "no dump (MiniDumpWriteDump failed: 0x80070FA0)");
}

TEST(CrashRecord, DumpNames) {
    platform::sigsafe::StaticText<64> name;
    crash::add_dump_file_name(name, 0);
    EXPECT_EQ(name.view(), "crash-0.dmp");
    // StaticText appends, so the buffer is cleared before the second name.
    name.clear();
    crash::add_dump_file_name(name, 1709622489);
    EXPECT_EQ(name.view(), "crash-1709622489.dmp");

    struct Case {
        const char* name;
        bool dump;
    } cases[] = {{"crash-1.dmp", true}, {"x.dmp", true},   {"..dmp", true},  {"a.b.dmp", true},
                 {".dmp", false},       {"X.DMP", false},  {"x.Dmp", false}, {"x.dmp.old", false},
                 {"dmp", false},        {"x.dmpx", false}, {"..", false},    {"x.", false}};
    for (const auto& c : cases) EXPECT_EQ(crash::is_dump_name(c.name), c.dump) << c.name;
}

TEST(CrashRecord, PruningKeepsTheFiveNamesThatSortLast) {
    test::TempDir tmp;
    for (const char* n :
         {"crash-1700000001.dmp", "crash-1700000002.dmp", "crash-1700000003.dmp", "crash-1700000004.dmp",
          "crash-1700000005.dmp", "crash-1700000006.dmp", "crash-999999999.dmp", "X.DMP", "crash.log", ".dmp"})
        test::write_file(tmp / n, "x");
    fs::create_directory(tmp / "a.dmp");  // a folder counts, and cannot be deleted
    crash::prune_dumps(tmp.path().c_str());
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp.path())) left.insert(e.path().filename().string());
    // Seven files and the folder count: the three names that sort first go.
    // The folder "a.dmp" is first; its failed deletion still counts, so only
    // two files are deleted. The nine-digit name sorts after every ten-digit
    // one and stays.
    EXPECT_EQ(left,
              (std::set<std::string>{"a.dmp", "crash-1700000003.dmp", "crash-1700000004.dmp", "crash-1700000005.dmp",
                                     "crash-1700000006.dmp", "crash-999999999.dmp", "X.DMP", "crash.log", ".dmp"}));
}

TEST(CrashRecord, PruningLeavesFiveOrFewerAlone) {
    test::TempDir tmp;
    for (int i = 1; i <= 5; ++i) test::write_file(tmp / ("crash-17" + std::to_string(i) + ".dmp"), "x");
    crash::prune_dumps(tmp.path().c_str());
    // A folder that does not exist is ignored without error.
    crash::prune_dumps((tmp / "missing").c_str());
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 5);
}

TEST(CrashLogInfo, RecentPartOfTheLog) {
    const std::string r1 = "[2024-03-05 07:08:09 UTC] app v26.0.3\nTARVO PANIC: one\n\n";
    const std::string r2 = "[2024-03-05 07:08:10 UTC] app v26.0.3\nTARVO PANIC: two\n\n";
    const std::string r3 = "[2024-03-05 07:08:11 UTC] app v26.0.3\nTARVO PANIC: three\n\n";
    struct Case {
        std::string log;
        std::optional<std::string> recent;
    } cases[] = {
        {"", std::nullopt},
        {" \n\n\t \r\n", std::nullopt},
        {"\u3000\u0085\u00a0\n", std::nullopt},
        {"bad \xff utf-8", std::nullopt},
        {r1, r1.substr(0, r1.size() - 2)},
        {"\n\n  " + r1, r1.substr(0, r1.size() - 2)},
        {r1 + r2 + r3, r2 + r3.substr(0, r3.size() - 2)},
        {"no header at all\n", "no header at all"},
    };
    for (const auto& c : cases) EXPECT_EQ(recent_crash_text(c.log), c.recent) << debug_quoted(c.log);
}

TEST(CrashLogInfo, TheTailStartsOnACharacterAndAtARecord) {
    // 2,000 bytes from the end falls on the second byte of "é".
    const std::string tail_record = "[2024-03-05 07:08:09 UTC] app v26.0.3\nlast";
    std::string filler(2000 - 1 - tail_record.size() - 1, 'a');
    std::string log = "start \xC3\xA9" + filler + "\n" + tail_record;
    ASSERT_EQ(log.size() - 2000, 7u);  // byte 7 is the continuation byte of "é"
    // The 2,000-byte tail starts on the continuation byte. It moves to the next character, then to
    // the record header that follows.
    EXPECT_EQ(recent_crash_text(log), tail_record);

    // No record header inside the tail: the tail from the next character.
    std::string no_header = "start \xC3\xA9" + std::string(1999, 'b');
    EXPECT_EQ(recent_crash_text(no_header), std::string(1999, 'b'));

    // A tail that begins inside a record starts at the next one.
    std::string inside = std::string(3000, 'c') + "\n" + tail_record + "\n\n";
    EXPECT_EQ(recent_crash_text(inside), tail_record);
}

TEST(CrashLogInfo, AnswersTheFolderAndTheRecentRecords) {
    test::TempDir tmp;
    AppDataScope appdata(tmp.path());
    const std::string dir = tmp / "com.dunmere.nabrisk/logs";
    // Naming the folder works before it exists. recent is null while there is no log.
    auto none = test::call("crash_log_info", Json::object());
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_EQ(to_compact_json(*none), "{\"dir\":" + to_compact_json(Json(dir)) + ",\"recent\":null}");
    EXPECT_FALSE(fs::exists(dir));  // naming the folder creates nothing

    crash::append_crash_record_in(dir.c_str(), "NATIVE CRASH: x", 1709622489);
    auto one = test::call("crash_log_info", Json::object());
    ASSERT_TRUE(one.ok()) << one.error();
    // recent is the record without its closing blank line, escaped as a JSON string.
    EXPECT_EQ(to_compact_json(*one), "{\"dir\":" + to_compact_json(Json(dir)) +
                                         ",\"recent\":\"[2024-03-05 07:08:09 UTC] app v26.0.3\\nNATIVE CRASH: x\"}");
}

}  // namespace
