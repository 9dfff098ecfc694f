// Run-time string helpers and the error box's full-stop rule.
#include "classlib/forms.h"
#include "runtime/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace vantrelle {
namespace {

TEST(Text, UpperCaseChangesOnlyAsciiLetters) {
    EXPECT_EQ(upperCase("-fs2002 az AZ {}`@"), "-FS2002 AZ AZ {}`@");
    // The guard against upper-casing by a code page or locale, which would change letters
    // above 0x7F such as \xe6, \xe9, \xfc and \xff: every byte but a to z stays as it is.
    for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        const bool asciiLower = byte >= 'a' && byte <= 'z';
        SCOPED_TRACE(value);
        EXPECT_EQ(upperCase(std::string(1, byte)),
                  std::string(1, asciiLower ? static_cast<char>(byte - 'a' + 'A') : byte));
    }
}

TEST(Text, FolderPartEndsAfterTheLastDelimiter) {
    struct Case {
        const char* path;
        const char* delimiters;
        const char* folder;
    };
    const Case kCases[] = {
        {R"(C:\Games\Sim\Vantrelle.exe)", "\\:", R"(C:\Games\Sim\)"},
        {R"(C:Vantrelle.exe)", "\\:", "C:"},               // a drive without a folder
        {R"(\\server\share\V.exe)", "\\:", R"(\\server\share\)"},
        {"Vantrelle.exe", "\\:", ""},
        {"/opt/a:b/vantrelle", "/", "/opt/a:b/"},           // a colon is a name on POSIX
        {"/vantrelle", "/", "/"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(folderPart(c.path, c.delimiters), c.folder);
    }
}

TEST(Text, PathInFolderJoinsWithTheBackendsSeparator) {
    struct Case {
        const char* folder;
        const char* relativeName;
        char separator;
        const char* path;
    };
    const Case kCases[] = {
        {R"(C:\Sim\)", R"(Uires\dlgsplash.bmp)", '\\', R"(C:\Sim\Uires\dlgsplash.bmp)"},
        {"/opt/sim/", R"(Uires\dlgsplash.bmp)", '/', "/opt/sim/Uires/dlgsplash.bmp"},  // ours
        {R"(C:\Sim\)", "FS9.exe", '\\', R"(C:\Sim\FS9.exe)"},  // nothing put in between
        {"C:", "FS2002", '\\', "C:FS2002"},        // a drive: its own delimiter is kept
        {"", "SplashScreens", '/', "SplashScreens"},  // no folder: the name alone
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(pathInFolder(c.folder, c.relativeName, c.separator), c.path);
    }
}

TEST(Text, LiteralWindowsPathIsPlainConcatenation) {
    struct Case {
        const char* path;
        const char* literal;
    };
    const Case kCases[] = {
        {R"(C:\Sim\SplashScreens\COM1.bmp)", R"(\\?\C:\Sim\SplashScreens\COM1.bmp)"},
        // Nothing is resolved or trimmed: trailing dots and blanks, "..", a device's name.
        {R"(d:\Sim\a.bmp. )", R"(\\?\d:\Sim\a.bmp. )"},
        {R"(C:\Sim\..\NUL.bmp)", R"(\\?\C:\Sim\..\NUL.bmp)"},
        {R"(\\server\share\Sim\a.bmp)", R"(\\?\UNC\server\share\Sim\a.bmp)"},
        // Already literal, a device path, not a full path: as they are.
        {R"(\\?\C:\Sim\a.bmp)", R"(\\?\C:\Sim\a.bmp)"},
        {R"(\\?\UNC\server\share\a.bmp)", R"(\\?\UNC\server\share\a.bmp)"},
        {R"(\\.\COM1)", R"(\\.\COM1)"},
        {R"(C:a.bmp)", R"(C:a.bmp)"},
        {R"(\Sim\a.bmp)", R"(\Sim\a.bmp)"},
        {"a.bmp", "a.bmp"},
        {"", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(literalWindowsPath(c.path), c.literal);
    }
}

TEST(Text, CaselessOrderIsTotal) {
    // Each name sorts before the next; letter case only breaks ties, in byte order.
    const std::vector<std::string> kSorted = {
        "", "_", "A.bmp", "a.bmp", "a.BMP1", "ab.bmp", "b b.bmp", "B.bmp", "b.bmp",
        // Longer than a machine word: a letter-case difference inside a run compared a word at
        // a time, a real difference after it, at the start and the end of a word.
        "Harbour dawn 01.bmp", "HARBOUR dawn 02.bmp", "harbour dawn 02.bmp",
        "Harbour dawn 02.bmpx", "harbour dusk 01.bmp", "Z", "\xe9",
    };
    for (std::size_t i = 0; i + 1 < kSorted.size(); ++i) {
        SCOPED_TRACE(kSorted[i] + " < " + kSorted[i + 1]);
        EXPECT_TRUE(caselessLess(kSorted[i], kSorted[i + 1]));
        EXPECT_FALSE(caselessLess(kSorted[i + 1], kSorted[i]));
    }
    EXPECT_FALSE(caselessLess("same", "same"));
}

TEST(Text, CaselessOrderAgreesWithLoweringByteByByte) {
    // The order compares eight bytes at a time; every pair of bytes, inside the first word, in
    // its last place, inside the second and past the last whole word, must order as lowering each byte alone
    // and comparing would (only A to Z lowered, bytes above 0x7F as they are).
    const auto lowered = [](std::string text) {
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return text;
    };
    const auto expectedLess = [&lowered](const std::string& a, const std::string& b) {
        const std::string x = lowered(a);
        const std::string y = lowered(b);
        const std::size_t common = std::min(x.size(), y.size());
        const auto [xAt, yAt] = std::mismatch(x.begin(), x.begin() + static_cast<long>(common),
                                              y.begin());
        if (xAt != x.begin() + static_cast<long>(common)) {
            return static_cast<unsigned char>(*xAt) < static_cast<unsigned char>(*yAt);
        }
        if (a.size() != b.size()) return a.size() < b.size();
        return a < b;
    };
    for (const std::size_t place : {std::size_t{3}, std::size_t{7}, std::size_t{9}, std::size_t{17}}) {
        for (int first = 0; first < 256; ++first) {
            for (int second = 0; second < 256; ++second) {
                std::string a = "Glacier-0000019.bmp";
                std::string b = "GLACIER-0000019.bmp";
                a[place] = static_cast<char>(first);
                b[place] = static_cast<char>(second);
                if (caselessLess(a, b) != expectedLess(a, b)) {
                    ADD_FAILURE() << "bytes " << first << " and " << second << " at " << place;
                    return;
                }
            }
        }
    }
}

TEST(Text, SortingCaselesslyGivesCaselessLessOrder) {
    // The sort orders by the names' first sixteen bytes, lowered, and leaves names alike there
    // to caselessLess: names that differ before, at and after the sixteenth byte, shorter than
    // it and as long, in letter case only, in bytes next to the capitals and above 0x7F, and
    // holding a zero byte, which a key pads short names with.
    std::vector<std::string> texts;
    for (const std::string base : {"", "ab", "Glacier", "Glacier-", "Glacier-0000019",
                                   "Glacier-0000019.", "Glacier-0000019.bmp"}) {
        for (std::size_t place = 0; place <= base.size() + 1; place += 3) {
            for (const char c : {'a', 'A', 'b', 'Z', '_', '[', '@', '\xc1', '\xe1', '\0'}) {
                std::string text = base;
                text.insert(std::min(place, text.size()), 1, c);
                texts.push_back(text);
                texts.push_back(upperCase(text));
            }
        }
    }
    std::vector<std::string> expected = texts;
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return caselessLess(a, b);
    });
    // In an order unlike the sorted one, the same texts appearing twice.
    std::vector<std::string_view> names(texts.rbegin(), texts.rend());
    sortCaselessly(names);
    ASSERT_EQ(names.size(), expected.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(names[i], expected[i]) << "at " << i;
    }
}

TEST(Text, FullStopRule) {
    struct Case {
        const char* message;
        const char* shown;
    };
    const Case kCases[] = {
        {"Unable to insert a line", "Unable to insert a line."},
        {"", ""},                          // nothing to end
        {"Done.", "Done."},                // already ends with one
        {"Why?", "Why?."},                 // '?' is above '.'
        {"Stop!", "Stop!"},                // "!" .. "-" are at or below '.'
        {"a-", "a-"},
        {"a,", "a,"},
        {"a/", "a/."},                     // '/' is just above '.'
        {"trailing ", "trailing "},
        {"line\n", "line\n"},
        {"9", "9."},
        {"\xe9", "\xe9."},                 // bytes above 0x7F count as high
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(withFullStop(c.message), c.shown);
    }
}

}  // namespace
}  // namespace vantrelle
