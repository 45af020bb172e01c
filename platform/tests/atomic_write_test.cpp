/*
 * Tests write_file_atomic inside a temporary folder. After each case it checks the content, the
 * mode and the exact set of entries in the folder, so a leftover temporary file shows up as a
 * failure. The cases cover replacement that keeps permissions, writing through chains of symbolic
 * links, errors that read like those of a plain open, and devices and bind mounts written in
 * place. They also cover a write cut short by the file-size limit and permission rules checked as
 * the user nobody. The two tests that change process limits or identity run in a child through
 * test::in_child, so the test process keeps its own.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>

#include "platform/atomic_write.h"
#include "tests/forked_child.h"
#include "tests/support.h"

using namespace nabrisk;
namespace fs = std::filesystem;

namespace {

// Collects file names, not full paths, so a comparison with a fixed set exposes any stray
// temporary file.
std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

mode_t mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Masks off the file type, keeping the permission, setuid, setgid and sticky bits.
    return st.st_mode & 07777;
}

// Turns a failed check into a note. The forked child returns all notes in one string, and an empty
// string means every check passed.
std::string check(bool ok, const std::string& what) { return ok ? "" : what + "; "; }

TEST(AtomicWrite, ReplacesContentAndKeepsPermissions) {
    test::TempDir dir;
    const std::string target = dir / "notes.txt";
    test::write_file(target, "old content that is longer than the new one");
    // 0640 differs from what a fresh create would give, so keeping it proves the old mode was
    // carried over.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

    ASSERT_TRUE(platform::write_file_atomic(target, "new").ok());
    EXPECT_EQ(test::read_file(target), "new");
    EXPECT_EQ(mode_of(target), 0640u);
    // Only the target remains; no temporary name is left.
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"notes.txt"});

    // A new file gets what a plain create gives: 0666 minus the umask.
    mode_t old_mask = ::umask(027);
    // Under umask 027 a plain create gives 0666 & ~027 = 0640, the mode checked below. The content
    // holds a NUL and a 0xFF byte to show nothing stops at them.
    auto made = platform::write_file_atomic(dir / "fresh.bin", std::string("\0\xff\n", 3));
    ::umask(old_mask);
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_EQ(test::read_file(dir / "fresh.bin"), std::string("\0\xff\n", 3));
    EXPECT_EQ(mode_of(dir / "fresh.bin"), 0640u);

    // Empty content also replaces the file.
    ASSERT_TRUE(platform::write_file_atomic(dir / "fresh.bin", "").ok());
    EXPECT_EQ(test::read_file(dir / "fresh.bin"), "");
}

TEST(AtomicWrite, WritesThroughSymbolicLinks) {
    test::TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_directories(dir / "links");
    test::write_file(dir / "real/project.nbproj", "old");
    // links/p -> links/q -> ../real/project.nbproj (relative, two hops)
    fs::create_symlink("../real/project.nbproj", dir / "links/q");
    fs::create_symlink("q", dir / "links/p");

    // Both hops are followed and only the final file is replaced. The links stay links, and
    // neither folder gains an entry.
    ASSERT_TRUE(platform::write_file_atomic(dir / "links/p", "new").ok());
    EXPECT_TRUE(fs::is_symlink(dir / "links/p"));
    EXPECT_TRUE(fs::is_symlink(dir / "links/q"));
    EXPECT_EQ(test::read_file(dir / "real/project.nbproj"), "new");
    EXPECT_EQ(entries(dir / "real"), std::set<std::string>{"project.nbproj"});
    EXPECT_EQ(entries(dir / "links"), (std::set<std::string>{"p", "q"}));

    // A dangling link: the file it names is created, as a plain write does.
    fs::create_symlink(dir / "real/later.txt", dir / "links/later");
    // This link has an absolute target that does not exist yet.
    ASSERT_TRUE(platform::write_file_atomic(dir / "links/later", "made").ok());
    EXPECT_TRUE(fs::is_symlink(dir / "links/later"));
    EXPECT_EQ(test::read_file(dir / "real/later.txt"), "made");

    // A loop fails like a plain write.
    fs::create_symlink("loop_b", dir / "links/loop_a");
    fs::create_symlink("loop_a", dir / "links/loop_b");
    auto loop = platform::write_file_atomic(dir / "links/loop_a", "x");
    ASSERT_FALSE(loop.ok());
    // Errors read as the system message plus the errno number, here ELOOP.
    EXPECT_EQ(loop.error(), "Too many levels of symbolic links (os error 40)");
}

TEST(AtomicWrite, FailsLikeAPlainWriteAndLeavesNothingBehind) {
    test::TempDir dir;
    fs::create_directories(dir / "folder");
    test::write_file(dir / "file", "keep");
    // Each expected message is what a plain open of that path would report. A trailing slash gives
    // EISDIR even for a missing folder or a regular file. An embedded NUL gets a message of its
    // own. The 300-byte name exceeds the name length limit.
    struct Case {
        std::string path, error;
    } cases[] = {
        {dir / "missing/p.nbproj", "No such file or directory (os error 2)"},
        {dir / "folder", "Is a directory (os error 21)"},
        {dir / "folder/", "Is a directory (os error 21)"},
        {dir / "missing/", "Is a directory (os error 21)"},
        {dir / "file/x", "Not a directory (os error 20)"},
        {dir / "file/", "Is a directory (os error 21)"},
        {dir / "folder/..", "Is a directory (os error 21)"},
        {"", "No such file or directory (os error 2)"},
        {std::string(dir / "nul") + std::string("\0.txt", 5), "path contains a NUL byte"},
        {dir / std::string(300, 'n'), "File name too long (os error 36)"},
    };
    for (const auto& c : cases) {
        auto r = platform::write_file_atomic(c.path, "bytes");
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error(), c.error) << c.path;
    }
    // The failed calls created nothing anywhere and left the existing file unchanged.
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"file", "folder"}));
    EXPECT_TRUE(entries(dir / "folder").empty());
    EXPECT_EQ(test::read_file(dir / "file"), "keep");
}

TEST(AtomicWrite, LongNamesStillWork) {
    test::TempDir dir;
    // 255 bytes is the longest name common Linux file systems allow. Writing twice covers both
    // creating the file and replacing it.
    const std::string name(255, 'x');
    ASSERT_TRUE(platform::write_file_atomic(dir / name, "a").ok());
    ASSERT_TRUE(platform::write_file_atomic(dir / name, "b").ok());
    EXPECT_EQ(test::read_file(dir / name), "b");
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{name});
}

TEST(AtomicWrite, DevicesAreWrittenInPlace) {
    // Replacing /dev/null by a regular file would be a disaster; it must
    // stay the device.
    ASSERT_TRUE(platform::write_file_atomic("/dev/null", "discarded").ok());
    // /dev/null must still be a character device after the write.
    struct stat st;
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

TEST(AtomicWrite, BindMountedFileIsWrittenInPlace) {
    test::TempDir dir;
    test::write_file(dir / "source", "old");
    test::write_file(dir / "mounted", "");
    // Bind mounting needs privileges the test may lack, so the test is skipped then.
    if (::mount((dir / "source").c_str(), (dir / "mounted").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mounts are not allowed here";
    // The mount is detached right after the write, before any assertion can return early.
    auto r = platform::write_file_atomic(dir / "mounted", "new");
    ::umount2((dir / "mounted").c_str(), MNT_DETACH);
    ASSERT_TRUE(r.ok()) << r.error();
    // The new bytes reached the mounted source, so the mount point was written in place, not
    // renamed over.
    EXPECT_EQ(test::read_file(dir / "source"), "new");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"mounted", "source"}));
}

// A write that fails half-way (here: over the file-size limit, as a full
// disk would) leaves the old content whole and no temporary file.
TEST(AtomicWrite, FailedWriteKeepsTheOldContent) {
    test::TempDir dir;
    const std::string target = dir / "project.nbproj";
    test::write_file(target, "the only copy of the notes");
    std::string result = test::in_child([&] {
        // Ignoring SIGXFSZ makes the oversized write fail with EFBIG instead of killing the child.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limits are both 4096 bytes, far below the 100000 bytes written.
        rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
        auto r = platform::write_file_atomic(target, std::string(100000, 'z'));
        return r.ok() ? std::string("write succeeded over the limit") : r.error();
    });
    // Error 27 is EFBIG, reported in the usual message form.
    EXPECT_EQ(result, "File too large (os error 27)");
    const std::string now = test::read_file(target);
    // Compared as a boolean, so a failure prints only the size rather than up to 100000 bytes.
    EXPECT_TRUE(now == "the only copy of the notes") << "the file now holds " << now.size() << " bytes";
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"project.nbproj"});
}

// Permission rules need an ordinary user: root may write anything.
TEST(AtomicWrite, PermissionsAsAnOrdinaryUser) {
    // Only root can chown the fixtures and switch to another user.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an ordinary user";
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    test::TempDir dir;
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // The temporary folder must let other users search it for the child to reach the fixtures.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    fs::create_directories(dir / "open");
    fs::create_directories(dir / "closed");
    test::write_file(dir / "open/read_only.txt", "locked");
    test::write_file(dir / "closed/writable.txt", "old");
    test::write_file(dir / "open/theirs.txt", "root's");
    ASSERT_EQ(::chown((dir / "open").c_str(), uid, gid), 0);
    ASSERT_EQ(::chown((dir / "closed").c_str(), uid, gid), 0);
    ASSERT_EQ(::chown((dir / "open/read_only.txt").c_str(), uid, gid), 0);
    ASSERT_EQ(::chown((dir / "closed/writable.txt").c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod((dir / "open/read_only.txt").c_str(), 0444), 0);
    ASSERT_EQ(::chmod((dir / "closed/writable.txt").c_str(), 0664), 0);
    ASSERT_EQ(::chmod((dir / "open/theirs.txt").c_str(), 0666), 0);
    // closed is made read-only last, after its file is set up. nobody owns the folder but cannot
    // add entries to it.
    ASSERT_EQ(::chmod((dir / "closed").c_str(), 0555), 0);

    std::string result = test::in_child([&] {
        if (::setgid(gid) != 0 || ::setuid(uid) != 0) return std::string("could not switch user");
        // If a parent of the temporary folder denies search to nobody, the child answers skip and
        // the test is skipped.
        if (::access(dir.path().c_str(), X_OK) != 0) return std::string("skip");  // temp folder closed to others
        std::string notes;
        // A read-only file in a writable folder: refused, although a rename
        // would be allowed there.
        auto r = platform::write_file_atomic(dir / "open/read_only.txt", "new");
        // The error text is part of the note, so an unexpected success or message shows in the
        // failure output.
        notes += check(!r.ok() && r.error() == "Permission denied (os error 13)", "read-only: " + r.error());
        // A new file in a folder we may not write to.
        r = platform::write_file_atomic(dir / "closed/new.txt", "new");
        notes += check(!r.ok() && r.error() == "Permission denied (os error 13)", "closed folder: " + r.error());
        // A writable file in that folder is still written (in place).
        r = platform::write_file_atomic(dir / "closed/writable.txt", "new");
        notes += check(r.ok(), "writable in closed folder: " + r.error());
        // Someone else's writable file keeps its owner: written, not replaced.
        r = platform::write_file_atomic(dir / "open/theirs.txt", "new");
        notes += check(r.ok(), "theirs: " + r.error());
        return notes;
    });
    if (result == "skip") GTEST_SKIP() << "the temp folder is closed to other users";
    EXPECT_EQ(result, "");
    // From root's side: the read-only file is unchanged, the writable one keeps mode 0664, and no
    // stray entries appear.
    EXPECT_EQ(test::read_file(dir / "open/read_only.txt"), "locked");
    EXPECT_EQ(test::read_file(dir / "closed/writable.txt"), "new");
    EXPECT_EQ(mode_of(dir / "closed/writable.txt"), 0664u);
    EXPECT_EQ(test::read_file(dir / "open/theirs.txt"), "new");
    struct stat st;
    ASSERT_EQ(::stat((dir / "open/theirs.txt").c_str(), &st), 0);
    // Still owned by root, so the file was rewritten rather than replaced by one the child
    // created.
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(mode_of(dir / "open/theirs.txt"), 0666u);
    EXPECT_EQ(entries(dir / "open"), (std::set<std::string>{"read_only.txt", "theirs.txt"}));
    EXPECT_EQ(entries(dir / "closed"), std::set<std::string>{"writable.txt"});
}

}  // namespace
