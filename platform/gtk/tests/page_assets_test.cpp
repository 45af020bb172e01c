// The compiled-in page files against the built page, and the beep sound.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include "platform/gtk/page_assets.h"
#include "tests/support.h"

using namespace nabrisk;
namespace fs = std::filesystem;

namespace {

// The page's build output in the source tree, which the compiled-in table must mirror file for
// file.
std::string dist_dir() { return std::string(NABRISK_SOURCE_DIR) + "/frontend/dist"; }

// Returns the first table entry whose whole path matches the regex, or nullptr; used for names
// that carry an eight-character build hash.
const page::PageAsset* find_matching(const std::string& pattern) {
    std::regex re(pattern);
    for (std::size_t i = 0; i < page::kPageAssetCount; ++i)
        if (std::regex_match(page::kPageAssets[i].path, re)) return &page::kPageAssets[i];
    return nullptr;
}

// A failed decompression records a failure naming the path and yields an empty string, so the
// caller's comparison fails without dereferencing an error.
std::string bytes_of(const page::PageAsset* a) {
    auto bytes = page::decompress(*a);
    EXPECT_TRUE(bytes.ok()) << a->path;
    return bytes ? *bytes : "";
}

}  // namespace

TEST(PageAssets, EveryBuiltFileDecompressesByteForByte) {
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dist_dir())) {
        if (!e.is_regular_file()) continue;
        ++files;
        // Table keys are URL paths: frontend/dist/assets/x.js becomes /assets/x.js, with forward
        // slashes on any platform.
        std::string url = "/" + fs::relative(e.path(), dist_dir()).generic_string();
        const page::PageAsset* a = page::find_page_asset(url);
        ASSERT_NE(a, nullptr) << url;
        // The stored form may exceed the original by at most 15 bytes.
        EXPECT_LT(a->size, a->original_size + 16) << url;
        EXPECT_EQ(bytes_of(a), test::read_file(e.path().string())) << url;
    }
    EXPECT_EQ(files, page::kPageAssetCount);
}

TEST(PageAssets, TableHoldsThePageFiles) {
    EXPECT_NE(find_matching("/index\\.html"), nullptr);
    EXPECT_NE(find_matching("/assets/index-[A-Za-z0-9_-]{8}\\.js"), nullptr);
    EXPECT_NE(find_matching("/assets/index-[A-Za-z0-9_-]{8}\\.css"), nullptr);
    EXPECT_NE(find_matching("/assets/Beep_Marker-[A-Za-z0-9_-]{8}\\.wav"), nullptr);
    int svgs = 0;
    for (std::size_t i = 0; i < page::kPageAssetCount; ++i)
        svgs += std::regex_match(page::kPageAssets[i].path, std::regex("/[^/]+\\.svg"));
    EXPECT_EQ(svgs, 2);

    // Lookup maps / to the index and ignores a query and a fragment, but it needs the leading
    // slash.
    EXPECT_EQ(page::find_page_asset("/"), page::find_page_asset("/index.html"));
    EXPECT_EQ(page::find_page_asset("/index.html?x=1#y"), page::find_page_asset("/index.html"));
    EXPECT_EQ(page::find_page_asset("/missing.js"), nullptr);
    EXPECT_EQ(page::find_page_asset("index.html"), nullptr);
}

TEST(PageAssets, IndexDocument) {
    std::string html = bytes_of(page::find_page_asset("/index.html"));
    EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(html.find("<meta charset=\"UTF-8\""), std::string::npos);
    EXPECT_NE(html.find("content=\"width=device-width, initial-scale=1.0\""), std::string::npos);
    EXPECT_NE(html.find("<title>"), std::string::npos);
    EXPECT_TRUE(std::regex_search(html, std::regex("<link rel=\"icon\" type=\"image/svg\\+xml\" href=\"\\./([^\"]+\\.svg)\"")));
    std::smatch m;
    // The group drops the src's leading dot, turning ./assets/index-x.js into the table key
    // /assets/index-x.js.
    ASSERT_TRUE(std::regex_search(html, m, std::regex("<script type=\"module\" crossorigin src=\"\\.(/assets/[^\"]+\\.js)\"")));
    EXPECT_NE(page::find_page_asset(m[1].str()), nullptr);
    ASSERT_TRUE(std::regex_search(html, m, std::regex("<link rel=\"stylesheet\" crossorigin href=\"\\.(/assets/[^\"]+\\.css)\"")));
    EXPECT_NE(page::find_page_asset(m[1].str()), nullptr);
    EXPECT_NE(html.find("<body>\n    <div id=\"root\"></div>\n  </body>"), std::string::npos);
    // The built script must refer to the beep by its hashed name, so the two stay in step after a
    // rebuild.
    std::string script = bytes_of(find_matching("/assets/index-.*\\.js"));
    ASSERT_NE(find_matching("/assets/Beep_Marker-.*\\.wav"), nullptr);
    std::string beep_name = fs::path(find_matching("/assets/Beep_Marker-.*\\.wav")->path).filename().string();
    EXPECT_NE(script.find(beep_name), std::string::npos) << "the script refers to the hashed beep file";
}

TEST(BeepSound, HeaderFieldsAndTone) {
    std::string wav = bytes_of(find_matching("/assets/Beep_Marker-.*\\.wav"));
    ASSERT_EQ(wav.size(), 15416u);
    // RIFF integers are little-endian, so the byte at at+3 is the most significant.
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(wav[at])) | std::uint32_t(std::uint8_t(wav[at + 1])) << 8 |
               std::uint32_t(std::uint8_t(wav[at + 2])) << 16 | std::uint32_t(std::uint8_t(wav[at + 3])) << 24;
    };
    auto u16 = [&](std::size_t at) { return std::uint32_t(std::uint8_t(wav[at])) | std::uint32_t(std::uint8_t(wav[at + 1])) << 8; };
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size counts everything after its own 8-byte header.
    EXPECT_EQ(u32(4), wav.size() - 8);
    EXPECT_EQ(wav.substr(8, 4), "WAVE");
    std::map<std::string, std::pair<std::size_t, std::size_t>> chunks;  // id -> (offset of body, size)
    std::vector<std::string> order;
    std::size_t at = 12;
    // Walks the chunks after the 12-byte RIFF/WAVE header: each has an 8-byte id and size header
    // and a body padded to an even length, so a 5-byte body moves at on by 14.
    while (at + 8 <= wav.size()) {
        std::string id = wav.substr(at, 4);
        std::size_t size = u32(at + 4);
        chunks[id] = {at + 8, size};
        order.push_back(id);
        at += 8 + size + size % 2;
    }
    // Ending exactly at the file's end shows the chunk sizes add up, with nothing left over or cut
    // short.
    EXPECT_EQ(at, wav.size());
    EXPECT_EQ(order.size(), 5u) << "fmt, data, a filler and two metadata chunks";
    ASSERT_TRUE(chunks.count("fmt ") && chunks.count("data") && chunks.count("JUNK"));
    std::size_t f = chunks["fmt "].first;
    EXPECT_EQ(u16(f), 1u);           // PCM
    EXPECT_EQ(u16(f + 2), 1u);       // mono
    EXPECT_EQ(u32(f + 4), 48000u);   // samples per second
    // 48000 samples per second times 3 bytes a sample, one channel.
    EXPECT_EQ(u32(f + 8), 144000u);  // bytes per second
    EXPECT_EQ(u16(f + 12), 3u);      // block align
    EXPECT_EQ(u16(f + 14), 24u);     // bits per sample
    auto [d, data_size] = chunks["data"];
    // 14259 bytes of 3-byte samples make the 4753 samples checked below.
    ASSERT_EQ(data_size, 14259u);
    double peak = 0;
    std::vector<double> samples;
    for (std::size_t i = 0; i + 3 <= data_size; i += 3) {
        // The three little-endian bytes go into the top 24 bits and the shift right by 8
        // sign-extends them; dividing by 8388608 (2^23) scales to [-1, 1), e.g. bytes 00 00 C0
        // give -0.5.
        std::int32_t v = std::int32_t(std::uint32_t(std::uint8_t(wav[d + i])) << 8 |
                                      std::uint32_t(std::uint8_t(wav[d + i + 1])) << 16 |
                                      std::uint32_t(std::uint8_t(wav[d + i + 2])) << 24) >> 8;
        samples.push_back(v / 8388608.0);
        peak = std::max(peak, std::abs(samples.back()));
    }
    ASSERT_EQ(samples.size(), 4753u);
    EXPECT_NEAR(peak, 0.499, 0.001);
    // A 1 kHz sine at 48 kHz: no fade, so full height from the first period on.
    for (std::size_t n = 0; n < samples.size(); ++n)
        ASSERT_NEAR(samples[n], 0.499 * std::sin(2 * M_PI * 1000.0 * double(n) / 48000.0), 1e-6) << n;
}
