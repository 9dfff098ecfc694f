// The file search's wildcard matcher, shared by the POSIX backend and the fake.
#include "runtime/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrelle {
namespace {

struct WildcardCase {
    const char* pattern;
    const char* name;
    bool matches;
};

const WildcardCase kWildcardCases[] = {
    {"*.bmp", "a.bmp", true},
    {"*.bmp", "A.BMP", true},                    // letter case ignored in the name ...
    {"*.BMP", "a.bmp", true},                    // ... and in the pattern
    {"*.bmp", "a.bMp", true},
    {"\xc9.bmp", "\xe9.bmp", false},             // ... for ASCII letters only
    {"*.bmp", "a.bmpx", false},                  // the extension must end the name
    {"*.bmp", "a.bm", false},
    {"*.bmp", "a.txt", false},
    {"*.bmp", "bmp", false},                     // no dot, no extension
    {"*.bmp", "abmp", false},
    {"*.bmp", ".bmp", true},                     // "*" matches nothing, and a leading dot
    {"*.bmp", ".x.bmp", true},                   // (hidden names are dropped by attribute)
    {"*.bmp", "my splash.v2.final.bmp", true},   // blanks and several dots
    {"*.bmp", "a.bmp.txt", false},
    {"*.bmp", "x.bmp.bmp", true},                // the star gives back what it took
    {"*.b.bmp", "x.b.bmp", true},
    {"*bmp", "bmp", true},                       // "*" at the start matches nothing too
    {"*bmp", "x.bmp", true},
    {"*ab", "aab", true},                        // a partial match must not be kept
    {"a*b*c", "abxbxc", true},
    {"a*bc", "abcbd", false},
    {"*a*b", "ab.ba", false},
    {"**", "a", true},
    {"*?", "", false},
    {"*?*", "a", true},
    {"*", "", true},
    {"", "", true},
    {"", "a", false},
    {"?.bmp", "a.bmp", true},                    // "?" is exactly one character
    {"?.bmp", "ab.bmp", false},
    {"?.bmp", ".bmp", false},                    // ... so there is none before this dot
    {"?.bmp", "..bmp", true},
    {"a?c", "abc", true},
    {"a?c", "ac", false},
    {"*", "noext", true},                        // names without an extension
    {"*.*", "a.bmp", true},
    {"*.*", "noext", true},                      // a trailing ".*" also takes no extension
    {"a*.*", "abc", true},
    {"a*.*", "xbc", false},
    {"a.*", "a", true},
    {"a.*", "ab", false},
    {"*.*.*", "abc", false},                     // ... once: "*.*" still needs its dot
    {"*.*.*", "a.b", false},                     // ... and only for a name without a dot
    {"*.b*", "ab", false},                       // only ".*" at the very end
    {"*.bmp", "..\\x.bmp", true},                // a backslash is an ordinary character
    {"a\\*", "a\\bc", true},                     // ... in the pattern as well: no escapes
    {"a\\*", "a*", false},
    {"\\?", "\\x", true},
    {"*.bmp", "[x].bmp", true},                  // brackets in names are ordinary
    {"[x].bmp", "[x].bmp", true},                // ... and in the pattern: no sets
    {"[x].bmp", "x.bmp", false},
    {"[ab]*", "a.bmp", false},
    {"[", "[", true},
    {"a]", "a]", true},
    {"*/*", "a/b", true},                        // a slash is ordinary too
};

TEST(Wildcard, MatchesLikeTheSystemsFileSearch) {
    for (const WildcardCase& c : kWildcardCases) {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
        EXPECT_EQ(matchesWildcard(c.pattern, c.name), c.matches);
    }
}

TEST(Wildcard, ManyStarsAgainstALongNameFinish) {
    // A matcher that tries every split of the name among the stars would not finish these
    // within the test's time limit; the shared one takes a few thousand steps.
    const std::string name(2000, 'a');
    EXPECT_FALSE(matchesWildcard("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
    EXPECT_TRUE(matchesWildcard("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*", name));
    EXPECT_TRUE(matchesWildcard("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*.*", name + "x"));
}

}  // namespace
}  // namespace vantrelle
