// Run-time string helpers and the error box's full-stop rule.
#include "classlib/forms.h"
#include "runtime/text.h"

#include <gtest/gtest.h>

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
