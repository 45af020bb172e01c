/*
 * Exercises the self-update chain: strict semantic versions and their order, minisign key and
 * signature parsing and verification, reading an update manifest, and the `Updater`'s check,
 * download and install against a local HTTP server, plus restarting the running program. Real keys
 * and signatures come from the minisign tool, run through `run_quiet`. `Keys` creates two key
 * pairs and a signed sample for its suite and shares them through static members. `UpdateServer`
 * builds on it with an install folder holding a copy of /usr/bin/true as the app, the probe
 * program served as the signed package, and a manifest pointing at it. An `Updater` must be
 * checked before it can download or install.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "nabrisk/build_settings.h"
#include "platform/minisign.h"
#include "platform/relaunch.h"
#include "platform/self_update.h"
#include "platform/semver.h"
#include "tests/local_http_server.h"
#include "platform/updater.h"
#include "tests/support.h"

// Passed to `posix_spawn`, so the tool runs with this process's environment.
extern char** environ;

namespace nabrisk::platform {
namespace {

namespace su = self_update;

// Runs a program quietly and answers its exit code (-1 when killed).
int run_quiet(const std::vector<std::string>& argv) {
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // All three standard streams go to /dev/null: the tool's output stays out of the test log, and
    // nothing waits for terminal input.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // `posix_spawn` does no PATH search, so `argv[0]` must be a full path.
    int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // A failure to start and a killed child both answer -1.
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string to_base64(std::string_view bytes) {
    // The encoded length counts libsodium's terminating NUL, which the resize drops: 3 bytes give
    // 4 characters + 1, then 4.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// A minisign key pair made with the minisign tool.
struct KeyPair {
    std::string public_file;
    std::string secret_file;
    std::string public_base64;  // the build setting's form
};

KeyPair make_keys(const std::string& dir, const std::string& name) {
    KeyPair k{dir + "/" + name + ".pub", dir + "/" + name + ".key", ""};
    // "-W" makes the secret key without a password, so no prompt is needed.
    EXPECT_EQ(run_quiet({"/usr/bin/minisign", "-G", "-W", "-p", k.public_file, "-s", k.secret_file}), 0);
    // Base64 of the whole public key file, comment line included.
    k.public_base64 = to_base64(test::read_file(k.public_file));
    return k;
}

// The manifest's form of the file's signature: base64 of the .minisig text.
std::string sign(const KeyPair& k, const std::string& file, bool legacy = false) {
    std::string out = file + ".minisig";
    // "-t" sets the trusted comment that VerifiesWhatMinisignSigned expects back; "-x" names the
    // signature file.
    std::vector<std::string> argv = {"/usr/bin/minisign", "-S", "-s", k.secret_file, "-m", file, "-x", out,
                                     "-t", "nabrisk test package"};
    // "-l" makes a legacy signature; the verify test expects `prehashed` to be false for it.
    if (legacy) argv.push_back("-l");
    EXPECT_EQ(run_quiet(argv), 0);
    return to_base64(test::read_file(out));
}

class Keys : public ::testing::Test {
protected:
    // Runs once for each suite using this fixture, UpdateServer's included, so the key pairs are
    // made anew per suite.
    static void SetUpTestSuite() {
        // Kept on the heap so the folder outlives SetUpTestSuite and is removed only when
        // TearDownTestSuite deletes it.
        dir_ = new test::TempDir();
        main_ = make_keys(dir_->path(), "main");
        other_ = make_keys(dir_->path(), "other");
        test::write_file(*dir_ / "sample", "a package");
        sample_signature_ = sign(main_, *dir_ / "sample");
    }
    static void TearDownTestSuite() { delete dir_; }

    static test::TempDir* dir_;
    static KeyPair main_, other_;
    static std::string sample_signature_;
};
test::TempDir* Keys::dir_ = nullptr;
KeyPair Keys::main_, Keys::other_;
std::string Keys::sample_signature_;

// ---- versions ---------------------------------------------------------------------

TEST(SemVer, AcceptsOnlyTheStrictForm) {
    for (const char* good : {"26.0.3", "0.0.0", "1.2.3-alpha.1", "1.2.3-0.x-y", "1.2.3+build.007", "1.2.3-rc.1+b"})
        EXPECT_TRUE(parse_semver(good).ok()) << good;
    // Rejected: a missing part, an extra part, a "v" prefix, leading zeros, an empty or zero-led
    // numeric pre-release, an empty build, a leading space, and 18446744073709551616, one past the
    // largest 64-bit unsigned value.
    for (const char* bad : {"", "26.0", "26.0.3.1", "v26.0.3", "01.0.0", "1.02.0", "1.0.0-", "1.0.0-01",
                            "1.0.0-a..b", "1.0.0+", "1.0.x", " 1.0.0", "18446744073709551616.0.0"})
        EXPECT_FALSE(parse_semver(bad).ok()) << bad;
}

TEST(SemVer, OrdersPreReleasesBeforeTheirRelease) {
    const std::vector<std::string> ascending = {
        "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
        "1.0.0-rc.1",  "1.0.0",         "1.0.1-0",          "1.0.1",      "1.2.0",        "1.10.0",
        "2.0.0"};
    // Each adjacent pair is checked both ways. Numeric identifiers compare as numbers (beta.2 <
    // beta.11, 1.2.0 < 1.10.0), and a numeric identifier sorts before an alphanumeric one (alpha.1
    // < alpha.beta).
    for (size_t i = 0; i + 1 < ascending.size(); ++i) {
        auto a = parse_semver(ascending[i]), b = parse_semver(ascending[i + 1]);
        ASSERT_TRUE(a.ok() && b.ok());
        EXPECT_TRUE(compare_semver(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(compare_semver(*b, *a) > 0) << ascending[i + 1] << " > " << ascending[i];
    }
    // Build metadata does not affect the order.
    EXPECT_TRUE(compare_semver(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")) == 0);
}

// ---- minisign -------------------------------------------------------------------------

TEST(Minisign, TheConfiguredPublicKeyIsUsable) {
    // The built-in key must have exactly this length and must parse.
    EXPECT_EQ(std::string_view(build::kUpdatePubkey).size(), 152u);
    auto key = minisign::parse_public_key_base64(build::kUpdatePubkey);
    ASSERT_TRUE(key.ok()) << key.error();
}

TEST_F(Keys, VerifiesWhatMinisignSigned) {
    auto key = minisign::parse_public_key_base64(main_.public_base64);
    ASSERT_TRUE(key.ok()) << key.error();
    // The key id as minisign prints it in the key file's comment.
    EXPECT_NE(test::read_file(main_.public_file).find(minisign::key_id_text(key->key_id)), std::string::npos);

    // The same checks hold for both signature kinds.
    for (bool legacy : {false, true}) {
        auto sig = minisign::parse_signature_base64(sign(main_, *dir_ / "sample", legacy));
        ASSERT_TRUE(sig.ok()) << sig.error();
        EXPECT_EQ(sig->prehashed, !legacy);
        EXPECT_EQ(sig->trusted_comment, "nabrisk test package");
        Status good = minisign::verify_bytes("a package", *sig, *key);
        EXPECT_TRUE(good.ok()) << good.error();
        // Changing one character must give the mismatch text, not some other error.
        Status altered = minisign::verify_bytes("a packagf", *sig, *key);
        EXPECT_NE(altered.error().find("does not match its signature"), std::string::npos) << altered.error();
    }
}

TEST_F(Keys, RefusesOtherKeysAndAlteredComments) {
    auto main_key = *minisign::parse_public_key_base64(main_.public_base64);
    auto other_key = *minisign::parse_public_key_base64(other_.public_base64);
    auto sig = *minisign::parse_signature_base64(sample_signature_);

    Status wrong = minisign::verify_bytes("a package", sig, other_key);
    // A key id mismatch is reported with both ids shown.
    EXPECT_EQ(wrong.error(), "the update is signed with key " + minisign::key_id_text(main_key.key_id) +
                                 " but the public key is " + minisign::key_id_text(other_key.key_id));

    // Another key that claims the signer's id still fails on the signature.
    auto impostor = other_key;
    impostor.key_id = main_key.key_id;
    // Only the signature check can reject this, since the key ids now agree.
    EXPECT_FALSE(minisign::verify_bytes("a package", sig, impostor).ok());

    auto edited = sig;
    edited.trusted_comment = "nabrisk test package (edited)";
    // The trusted comment has its own signature, so editing only the comment still fails, with an
    // error that names it.
    Status comment = minisign::verify_bytes("a package", edited, main_key);
    EXPECT_NE(comment.error().find("trusted comment"), std::string::npos) << comment.error();
}

TEST(Minisign, RefusesMalformedText) {
    for (const char* bad : {"", "not base64!", "dGV4dA==" /* "text" */})
        EXPECT_FALSE(minisign::parse_signature_base64(bad).ok()) << bad;
    EXPECT_FALSE(minisign::parse_public_key_base64("").ok());
    // An empty key is reported as unconfigured rather than as a decoding error.
    EXPECT_EQ(minisign::parse_public_key_base64("").error(), "no update public key is configured");
    // A key file whose base64 line is too short is refused.
    EXPECT_FALSE(minisign::parse_public_key_file("untrusted comment: x\nRWQ=\n").ok());
}

// ---- manifest ---------------------------------------------------------------------------

su::UpdaterConfig config_for(const std::string& endpoint, const std::string& key, const std::string& exe) {
    su::UpdaterConfig c;
    c.endpoint = endpoint;
    c.public_key = key;
    c.current_version = "26.0.3";
    c.executable = exe;
    // Plain http is allowed so the tests can use the local server.
    c.allow_plain_http = true;
    return c;
}

TEST_F(Keys, ReadsTheManifestForThisPlatform) {
    const std::string sig = sample_signature_;
    auto entry = [&](const std::string& url) { return Json{{"url", url}, {"signature", sig}}; };
    auto with_platforms = [&](const std::string& version) {
        return Json{{"version", version},
                    {"notes", "Faster timeline"},
                    {"pub_date", "2026-12-01T10:00:00Z"},
                    {"platforms", {{"windows-x86_64", entry("https://h/w.exe")}, {"linux-x86_64", entry("https://h/l")}}}};
    };
    struct Case {
        const char* name;
        Json manifest;
        std::string want;  // "offer", "none" or a piece of the error
    };
    // An offer needs a version strictly newer than 26.0.3: 26.0.4-beta.1 qualifies, 26.0.3-rc.1
    // does not. With "platforms" present, the linux-x86_64 entry is required even when the version
    // is older; without it, the top-level url and signature are used.
    const std::vector<Case> cases = {
        {"newer", with_platforms("26.1.0"), "offer"},
        {"same", with_platforms("26.0.3"), "none"},
        {"older", with_platforms("25.9.9"), "none"},
        {"pre-release of the next patch", with_platforms("26.0.4-beta.1"), "offer"},
        {"pre-release of the running version", with_platforms("26.0.3-rc.1"), "none"},
        {"top-level package", Json{{"version", "27.0.0"}, {"url", "https://h/l"}, {"signature", sig}}, "offer"},
        {"no entry for linux", Json{{"version", "27.0.0"}, {"platforms", {{"windows-x86_64", entry("https://h/w")}}}},
         "no entry for the platform linux-x86_64"},
        {"no entry, older version", Json{{"version", "1.0.0"}, {"platforms", Json::object()}},
         "no entry for the platform linux-x86_64"},
        {"no signature", Json{{"version", "27.0.0"}, {"url", "https://h/l"}}, "has no `signature`"},
        {"no url", Json{{"version", "27.0.0"}, {"signature", sig}}, "has no `url`"},
        {"signature that does not decode", Json{{"version", "27.0.0"}, {"url", "https://h/l"}, {"signature", "%%%"}},
         "the update signature does not decode"},
        {"bad version", Json{{"version", "27.0"}, {"url", "https://h/l"}, {"signature", sig}}, "invalid version"},
        {"no version", Json{{"url", "https://h/l"}, {"signature", sig}}, "no `version`"},
        {"not an object", Json::array(), "not a JSON object"},
    };
    // The endpoint and executable stay empty because `read_manifest` only reads the Json it is
    // given.
    auto config = config_for("", main_.public_base64, "");
    for (const auto& c : cases) {
        auto got = su::read_manifest(c.manifest, config);
        if (c.want == "offer" || c.want == "none") {
            ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
            EXPECT_EQ(got->has_value(), c.want == "offer") << c.name;
        } else {
            ASSERT_FALSE(got.ok()) << c.name;
            EXPECT_NE(got.error().find(c.want), std::string::npos) << c.name << ": " << got.error();
        }
    }

    auto offer = su::read_manifest(with_platforms("26.1.0"), config);
    ASSERT_TRUE(offer.ok() && offer->has_value());
    // The linux entry's url is chosen over the windows one.
    EXPECT_EQ((*offer)->url, "https://h/l");
    // `pub_date` is reported as "date"; below, a manifest with neither field gives empty notes and
    // a null date.
    EXPECT_EQ(to_compact_json(su::offer_json(**offer)),
              R"({"version":"26.1.0","notes":"Faster timeline","date":"2026-12-01T10:00:00Z"})");
    auto bare = su::read_manifest(Json{{"version", "27.0.0"}, {"url", "https://h/l"}, {"signature", sig}}, config);
    EXPECT_EQ(to_compact_json(su::offer_json(**bare)), R"({"version":"27.0.0","notes":"","date":null})");

    // Without the test allowance only https packages are offered.
    config.allow_plain_http = false;
    // With the allowance off, the same manifest with an http url becomes an error.
    auto plain = su::read_manifest(Json{{"version", "27.0.0"}, {"url", "http://h/l"}, {"signature", sig}}, config);
    EXPECT_NE(plain.error().find("must be an https address"), std::string::npos);
}

// ---- download and install against a local server -----------------------------------------

class UpdateServer : public Keys {
protected:
    void SetUp() override {
        exe_ = dir / "app";
        // The app starts as a copy of /usr/bin/true, so running it shows which program is
        // installed.
        std::filesystem::copy_file("/usr/bin/true", exe_);
        original_ = test::read_file(exe_);
        package_ = test::read_file(NABRISK_UPDATE_PROBE_PATH);
        test::write_file(dir / "package", package_);
        // Signing writes package.minisig beside the package in the install folder; tests that
        // check the folder listing remove both first.
        signature_ = sign(main_, dir / "package");
        server.set("/package", package_);
        publish(signature_);
    }

    void publish(const std::string& signature, const std::string& path = "/package") {
        // Called again by tests to swap the signature or point the url at another path.
        Json manifest = {{"version", "26.1.0"},
                         {"notes", "Signed and sealed"},
                         {"platforms", {{"linux-x86_64", {{"url", server.url(path)}, {"signature", signature}}}}}};
        server.set("/latest.json", to_compact_json(manifest));
    }

    su::UpdaterConfig config(const std::string& key = "") const {
        // An empty key means the main key.
        return config_for(server.url("/latest.json"), key.empty() ? main_.public_base64 : key, exe_);
    }

    // The executable is as before and nothing was left beside it.
    void expect_untouched() {
        EXPECT_EQ(test::read_file(exe_), original_);
        std::vector<std::string> names;
        // The folder must hold only "app": no download, temporary copy or backup may remain.
        for (auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"app"});
    }

    test::TempDir dir;
    test::TempDir work;
    test::LocalHttpServer server;
    std::string exe_, original_, package_, signature_;
};

TEST_F(UpdateServer, InstallsAVerifiedPackageThatRuns) {
    // The package file is signed outside the install folder.
    std::filesystem::rename(dir / "package", work / "package");
    // Leaves only "app" in the install folder, as the listing check at the end requires.
    std::filesystem::remove(dir / "package.minisig");

    su::Updater updater(config());
    auto offered = updater.check();
    ASSERT_TRUE(offered.ok()) << offered.error();
    // The manifest has no pub_date, so the offer's date is null.
    EXPECT_EQ(to_compact_json(*offered), R"({"version":"26.1.0","notes":"Signed and sealed","date":null})");

    EXPECT_EQ(run_quiet({exe_}), 0);  // /usr/bin/true
    Status s = updater.download_and_install();
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(test::read_file(exe_), package_);
    struct stat st {};
    ASSERT_EQ(stat(exe_.c_str(), &st), 0);
    // The installed file's mode must be exactly 0755, with no setuid, setgid or sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(run_quiet({exe_}), 2);  // the probe's usage answer
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"app"});
}

TEST_F(UpdateServer, OffersNothingWhenTheServedVersionIsNotNewer) {
    // None of these is newer than 26.0.3; "26.0.3-rc.2" sorts before it.
    for (const char* version : {"26.0.3", "26.0.2", "26.0.3-rc.2"}) {
        server.set("/latest.json", to_compact_json(Json{{"version", version},
                                                        {"url", server.url("/package")},
                                                        {"signature", signature_}}));
        su::Updater updater(config());
        auto offered = updater.check();
        ASSERT_TRUE(offered.ok()) << offered.error();
        EXPECT_TRUE(offered->is_null()) << version;
        // A null offer leaves nothing to fetch, so `download_and_install` refuses.
        EXPECT_EQ(updater.download_and_install().error(), "there is no update to download: check for an update first");
    }
}

TEST_F(UpdateServer, DownloadThenInstallAsTwoSteps) {
    std::filesystem::remove(dir / "package");
    std::filesystem::remove(dir / "package.minisig");
    su::Updater updater(config());
    // The order is enforced: download needs a check first, and install needs a download first.
    EXPECT_EQ(updater.download().error(), "there is no update to download: check for an update first");
    ASSERT_TRUE(updater.check().ok());
    EXPECT_EQ(updater.install().error(), "there is no downloaded update to install");
    Status d = updater.download();
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(test::read_file(exe_), original_);  // nothing installed yet
    Status i = updater.install();
    ASSERT_TRUE(i.ok()) << i.error();
    EXPECT_EQ(test::read_file(exe_), package_);
}

TEST_F(UpdateServer, RefusesBadPackagesAndLeavesTheProgramAlone) {
    std::filesystem::remove(dir / "package");
    std::filesystem::remove(dir / "package.minisig");
    std::string altered = package_;
    // Flips the lowest bit of the middle byte, leaving the length unchanged.
    altered[altered.size() / 2] ^= 0x01;
    server.set("/altered", altered);
    test::write_file(work / "package", package_);
    // Signed in `work`, so the install folder stays clean for `expect_untouched`.
    const std::string other_signature = sign(other_, work / "package");

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string key;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"altered by one byte", [&] { publish(signature_, "/altered"); }, "", "does not match its signature"},
        {"signed by another key", [&] { publish(other_signature); }, "", "the update is signed with key"},
        {"checked against another key", [&] { publish(signature_); }, other_.public_base64,
         "the update is signed with key"},
        {"missing package", [&] { publish(signature_, "/gone"); }, "",
         "HTTP status client error (404 Not Found) for url (" + server.url("/gone") + ")"},
        {"unusable public key", [&] { publish(signature_); }, "bm90IGEga2V5", "the update public key is unusable"},
    };
    for (const auto& c : cases) {
        c.arrange();
        su::Updater updater(config(c.key));
        // Check succeeds in every case; each failure surfaces only in `download_and_install`.
        ASSERT_TRUE(updater.check().ok()) << c.name;
        Status s = updater.download_and_install();
        ASSERT_FALSE(s.ok()) << c.name;
        EXPECT_NE(s.error().find(c.want), std::string::npos) << c.name << ": " << s.error();
        // After each kind of failure, the executable and its folder are exactly as before.
        expect_untouched();
    }
}

TEST_F(UpdateServer, CheckReportsServerAndManifestFailures) {
    std::filesystem::remove(dir / "package");
    std::filesystem::remove(dir / "package.minisig");
    auto c = config();
    c.endpoint = server.url("/missing.json");
    auto missing = su::check(c);
    // The 404 text carries the full URL.
    EXPECT_EQ(missing.error(),
              "HTTP status client error (404 Not Found) for url (" + server.url("/missing.json") + ")");

    server.set("/broken.json", "{\"version\":");
    c.endpoint = server.url("/broken.json");
    EXPECT_NE(su::check(c).error().find("error decoding response body for url ("), std::string::npos);

    // A body of 2 << 20 = 2,097,152 spaces is refused with a body error, not read as JSON.
    server.set("/huge.json", std::string(2 << 20, ' '));
    c.endpoint = server.url("/huge.json");
    EXPECT_NE(su::check(c).error().find("request or response body error"), std::string::npos);

    c = config();
    c.allow_plain_http = false;
    // With the allowance off, the local http endpoint itself is refused.
    EXPECT_NE(su::check(c).error().find("only https addresses are allowed"), std::string::npos);
    // Failed checks never touch the install folder.
    expect_untouched();
}

// ---- restart --------------------------------------------------------------------------------

std::vector<std::string> wait_for_lines(const std::string& file, size_t count) {
    // The restarted process runs on its own, so the log is polled up to 200 × 50 ms = 10 s. The
    // final read returns whatever is there, so the size assertion shows what arrived.
    for (int i = 0; i < 200; ++i) {
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        if (lines.size() >= count) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The first word of a log line is the writer's pid.
std::string first_word(const std::string& line) { return line.substr(0, line.find(' ')); }

TEST(Restart, StartsTheSameProgramWithTheSameArguments) {
    test::TempDir dir;
    const std::string log = dir / "log";
    // `run_quiet` returns once the first probe exits; its replacement runs separately, hence the
    // wait.
    EXPECT_EQ(run_quiet({NABRISK_UPDATE_PROBE_PATH, "restart", log, "two words", ""}), 0);
    auto lines = wait_for_lines(log, 2);
    ASSERT_EQ(lines.size(), 2u);
    // Different pids show that the second line came from a new process.
    EXPECT_NE(first_word(lines[0]), first_word(lines[1]));
    // The empty last argument shows up as the trailing space after "two words".
    EXPECT_EQ(lines[0].substr(lines[0].find(' ')), " restart " + log + " two words ");
    EXPECT_EQ(lines[1].substr(lines[1].find(' ')), lines[0].substr(lines[0].find(' ')));
}

TEST(Restart, StartingAMissingProgramFails) {
    auto pid = start_program("/nonexistent/program", {"program"});
    EXPECT_EQ(pid.error(), "failed to start /nonexistent/program: No such file or directory (os error 2)");
}

TEST_F(Keys, UpdatesItselfWhileRunningAndRestartsAsTheNewVersion) {
    test::TempDir dir;
    test::TempDir work;
    const std::string app = dir / "app";
    std::filesystem::copy_file(NABRISK_UPDATE_PROBE_PATH, app);
    // Made executable so the copied probe can run.
    std::filesystem::permissions(app, std::filesystem::perms(0755));
    // The new version: a program that notes its pid and arguments.
    const std::string next = "#!/bin/sh\necho \"$$ new $*\" >> \"$4\"\n";
    test::write_file(work / "next", next);
    test::LocalHttpServer server;
    server.set("/next", next);
    server.set("/latest.json", to_compact_json(Json{{"version", "26.0.4"},
                                                    {"url", server.url("/next")},
                                                    {"signature", sign(main_, work / "next")}}));
    const std::string log = work / "log";
    // The running app replaces its own file, then starts the new script with the same arguments.
    EXPECT_EQ(run_quiet({app, "update", server.url("/latest.json"), main_.public_base64, log}), 0);
    auto lines = wait_for_lines(log, 2);
    ASSERT_EQ(lines.size(), 2u) << (lines.empty() ? "" : lines[0]);
    EXPECT_EQ(lines[0].substr(lines[0].find(' ')), " installed 26.0.4");
    // The script got the probe's own arguments unchanged.
    EXPECT_EQ(lines[1].substr(lines[1].find(' ')),
              " new update " + server.url("/latest.json") + " " + main_.public_base64 + " " + log);
    EXPECT_NE(first_word(lines[0]), first_word(lines[1]));
    // The app's file now holds the script's text.
    EXPECT_EQ(test::read_file(app), next);
}

}  // namespace
}  // namespace nabrisk::platform

namespace nabrisk::platform {
namespace {

// The plugin's operations keep the last check's offer; without one there
// is nothing to fetch or install (and nothing reaches the network).
TEST(UpdaterPlugin, DownloadAndInstallNeedAnOffer) {
    test::RecordingHandle app;
    // With empty argument objects, each operation fails with the same text the `Updater` gives.
    EXPECT_EQ(updater::install(Json::object()).error(), "there is no downloaded update to install");
    EXPECT_EQ(updater::download(app, Json::object()).error(),
              "there is no update to download: check for an update first");
    EXPECT_EQ(updater::download_and_install(app, Json::object()).error(),
              "there is no update to download: check for an update first");
}

}  // namespace
}  // namespace nabrisk::platform
