/*
 * Tests the shell's small helpers: OS error text, lossy UTF-8 conversion, decimal float parsing,
 * the JSON writer and reader, and path-component functions. Most tests are table-driven. An array
 * holds inputs and expected outputs, and a loop checks each row, streaming the input into the
 * failure message so a failing row names itself. The tests share no state and can run in any
 * order. The expected strings pin exact output formats, so any change to these helpers' text must
 * be matched here.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>

#include "shell/json.h"
#include "shell/paths.h"
#include "shell/text.h"

using namespace nabrisk;

namespace {

// The expected text is the system message followed by the numeric errno in parentheses, always in
// this one fixed format.
TEST(OsErrorText, SystemMessageAndNumber) {
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
    EXPECT_EQ(os_error_text(EEXIST), "File exists (os error 17)");
}

// A run of bytes that starts a valid sequence but stops early becomes a single replacement
// character. Bytes that can never begin or continue a valid sequence each become their own.
TEST(Utf8Lossy, OneReplacementPerMaximalInvalidSubsequence) {
    // The replacement character's UTF-8 bytes, used to build the expected outputs.
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"\xC3\xA9", "\xC3\xA9"},                        // é stays
        {"a\xFF" "b", "a" + R + "b"},                     // lone invalid byte
        {"\xE2\x82", R},                                  // truncated 3-byte sequence: one U+FFFD
        {"\xE2\x82" "A", R + "A"},
        {"\xF0\x9F\x98", R},                              // truncated 4-byte sequence
        {"\xED\xA0\x80", R + R + R},                      // surrogate: each byte on its own
        {"\xC0\xAF", R + R},                              // overlong
        {"\xF4\x90\x80\x80", R + R + R + R},              // above U+10FFFF
        {"\x80\x80", R + R},                              // stray continuation bytes
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},         // emoji stays
    };
    // Each row checks both functions. Validity must hold exactly when lossy conversion leaves the
    // text unchanged, so the valid inputs are the rows whose out equals in.
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
        EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

// Rows with nullopt must be rejected, and the rest must parse to exactly the given double. The
// grammar takes an optional sign, leading zeros, a missing digit on one side of the point, and
// infinity words in any letter case. It takes no surrounding spaces, hex, comma decimals, lone
// point or bare exponent marker.
TEST(DecimalFloat, Grammar) {
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"12", 12.0},       {"-1.5", -1.5},   {"+2", 2.0},     {"1e3", 1000.0},  {"1E-2", 0.01},
        {"1.", 1.0},        {".5", 0.5},      {"0001", 1.0},   {"1e400", HUGE_VAL}, {"inf", HUGE_VAL},
        {"-Infinity", -HUGE_VAL}, {"INF", HUGE_VAL},
        {"", std::nullopt}, {".", std::nullopt}, {"e5", std::nullopt}, {"1e", std::nullopt},
        {"1e+", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"0x10", std::nullopt},
        {"N/A", std::nullopt}, {"infinit", std::nullopt}, {"nan(1)", std::nullopt}, {"1,5", std::nullopt},
        {"--1", std::nullopt}, {"1.2.3", std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = parse_decimal_float(c.text);
        // ASSERT returns from the test at the first presence mismatch, so the dereference below
        // never touches an empty optional.
        ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
        if (v) {
            // Exact equality is intended: each expected value is the double its literal denotes,
            // and "1e400" overflows to HUGE_VAL.
            EXPECT_EQ(*v, *c.value) << c.text;
        }
    }
    // NaN never compares equal to itself, so the NaN spellings, signed or not and in any letter
    // case, are checked with isnan outside the table.
    for (auto nan : {"nan", "NaN", "-nan", "+NAN"}) {
        auto v = parse_decimal_float(nan);
        ASSERT_TRUE(v) << nan;
        EXPECT_TRUE(std::isnan(*v)) << nan;
    }
}

// Whole numbers keep a trailing ".0" so they read back as floats, and 0.1 stays "0.1" rather than
// a longer expansion. Plain notation runs from 1e-5 up to 1e15, with exponent form at 1e16 and
// above or below 1e-5. NaN and both infinities become null.
TEST(JsonWriter, Numbers) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},        {-0.0, "-0.0"},     {1.0, "1.0"},          {2.5, "2.5"},
        {0.1, "0.1"},        {1.0 / 3, "0.3333333333333333"},            {100.0, "100.0"},
        {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.5e17, "1.5e17"}, {0.0001, "0.0001"},
        {1e-5, "0.00001"}, {1e-6, "1e-6"},      {1.25e-7, "1.25e-7"}, {123456.789, "123456.789"}, {-42.0, "-42.0"},
        {5e-324, "5e-324"},  {1.7976931348623157e308, "1.7976931348623157e308"},
        {NAN, "null"},       {HUGE_VAL, "null"}, {-HUGE_VAL, "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.value;

    // Values stored as integers print with no ".0", while 3.0 stored as a double keeps it. The
    // largest unsigned 64-bit value must print in full rather than through a double.
    Json v = Json::object();
    v["i"] = 3;
    v["n"] = -7;
    v["f"] = 3.0;
    v["big"] = 18446744073709551615ull;
    EXPECT_EQ(to_compact_json(v), R"({"i":3,"n":-7,"f":3.0,"big":18446744073709551615})");
}

TEST(JsonWriter, StringEscapes) {
    std::string all_controls;
    for (char c = 1; c < 0x20; ++c) all_controls += c;
    Json v = std::string("tab\t quote\" back\\ slash/ \xC3\xA9 del\x7f ") + all_controls;
    EXPECT_EQ(to_compact_json(v),
              "\"tab\\t quote\\\" back\\\\ slash/ \xC3\xA9 del\x7f "
              "\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
              "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c"
              "\\u001d\\u001e\\u001f\"");
}

// Pretty output indents two spaces per level and writes ": " after keys. Keys are ordered by byte
// value at every depth, so "Z" comes before lowercase keys and the key starting with a byte above
// 0x7F comes last. Empty containers stay on one line.
TEST(JsonWriter, PrettySortsKeysAtEveryLevel) {
    auto v = parse_json(R"({"b":1,"a":{"d":[],"c":{}},"é":[1,{"z":null,"y":true}],"Z":"x"})");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(to_pretty_json(*v),
              "{\n"
              "  \"Z\": \"x\",\n"
              "  \"a\": {\n"
              "    \"c\": {},\n"
              "    \"d\": []\n"
              "  },\n"
              "  \"b\": 1,\n"
              "  \"\xC3\xA9\": [\n"
              "    1,\n"
              "    {\n"
              "      \"y\": true,\n"
              "      \"z\": null\n"
              "    }\n"
              "  ]\n"
              "}");
    // Top-level empty containers and scalars print with no newline, the same one-line form used
    // for nested empties.
    EXPECT_EQ(to_pretty_json(Json::array()), "[]");
    EXPECT_EQ(to_pretty_json(Json::object()), "{}");
    EXPECT_EQ(to_pretty_json(Json(nullptr)), "null");
}

// Compact output keeps insertion order; sorted_keys gives a value whose output lists keys in
// sorted order instead.
TEST(JsonWriter, CompactKeepsFieldOrder) {
    Json v = Json::object();
    v["version"] = "26.0.3";
    v["os"] = "linux";
    v["arch"] = "x86_64";
    EXPECT_EQ(to_compact_json(v), R"({"version":"26.0.3","os":"linux","arch":"x86_64"})");
    EXPECT_EQ(to_compact_json(sorted_keys(v)), R"({"arch":"x86_64","os":"linux","version":"26.0.3"})");
}

TEST(JsonReader, ValuesAndErrors) {
    // A repeated key is accepted, and the last value wins.
    auto dup = parse_json(R"({"a":1,"a":2})");
    ASSERT_TRUE(dup.ok());
    EXPECT_EQ((*dup)["a"], 2);

    // Whitespace around tokens is allowed, and the number kind follows the text. A plain
    // non-negative integer is stored unsigned, a decimal point makes it a float, and a minus sign
    // makes it a signed integer.
    auto spaced = parse_json(" \n [1, 2.0, -3] \n");
    ASSERT_TRUE(spaced.ok());
    EXPECT_TRUE((*spaced)[0].is_number_unsigned());
    EXPECT_TRUE((*spaced)[1].is_number_float());
    EXPECT_TRUE((*spaced)[2].is_number_integer());

    struct Case {
        std::string text;
        std::string suffix;
    } errors[] = {
        {"", " at line 1 column 1"},
        {"\xEF\xBB\xBF{}", " at line 1 column 1"},
        {"{}x", " at line 1 column 3"},
        {"{\n  \"a\": ,\n}", " at line 2 column 8"},
        {"[1,", " at line 1 column 4"},
    };
    for (const auto& c : errors) {
        auto r = parse_json(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        // Only the suffix is compared, so the wording before it may vary. The size check keeps the
        // start offset from wrapping below zero.
        EXPECT_TRUE(r.error().size() > c.suffix.size() &&
                    r.error().compare(r.error().size() - c.suffix.size(), c.suffix.size(), c.suffix) == 0)
            << c.text << " -> " << r.error();
        // Messages must carry no exception-type tag, only the description and the position.
        EXPECT_EQ(r.error().find("json.exception"), std::string::npos) << r.error();
    }
}

// Trailing slashes and "." components are ignored. A path ending in "..", a root-only path and an
// empty path have no name. A leading dot alone does not start an extension, and the extension
// follows the last dot, so "name." has an empty but present one.
TEST(Paths, ComponentRules) {
    struct Case {
        const char* path;
        std::optional<std::string> name, parent, stem, ext;
    } cases[] = {
        {"/tmp/P/Show.final.nbproj", "Show.final.nbproj", "/tmp/P", "Show.final", "nbproj"},
        {"a/b/", "b", "a", "b", std::nullopt},
        {"a/b//", "b", "a", "b", std::nullopt},
        {"x/..", std::nullopt, "x", std::nullopt, std::nullopt},
        {"/", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"Show.nbproj", "Show.nbproj", "", "Show", "nbproj"},
        {"/a", "a", "/", "a", std::nullopt},
        {"dir/.hidden", ".hidden", "dir", ".hidden", std::nullopt},
        {"dir/.a.b", ".a.b", "dir", ".a", "b"},
        {"a/./b", "b", "a", "b", std::nullopt},
        {"a/.", "a", "", "a", std::nullopt},
        {"./a", "a", ".", "a", std::nullopt},
        {"name.", "name.", "", "name", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths::file_name(c.path), c.name) << c.path;
        EXPECT_EQ(paths::parent(c.path), c.parent) << c.path;
        EXPECT_EQ(paths::file_stem(c.path), c.stem) << c.path;
        EXPECT_EQ(paths::extension(c.path), c.ext) << c.path;
    }
}

// An absolute second part replaces the base, a trailing slash on the base is not doubled, and an
// empty base yields the second part alone.
TEST(Paths, Join) {
    EXPECT_EQ(paths::join("/a", "b"), "/a/b");
    EXPECT_EQ(paths::join("/a/", "b"), "/a/b");
    EXPECT_EQ(paths::join("", "b"), "b");
    EXPECT_EQ(paths::join("/a", "/b"), "/b");
    EXPECT_EQ(paths::join("a", "b/c.txt"), "a/b/c.txt");
}

}  // namespace
