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

// The matcher works byte by byte wherever every character in play is one byte, and one UTF-8
// character at a time elsewhere; each case holds both ways to the answer.
void expectMatch(const WildcardCase& c) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.pattern)) + " vs " +
                 ::testing::PrintToString(std::string(c.name)));
    EXPECT_EQ(matchesWildcard(c.pattern, c.name), c.matches);
    EXPECT_EQ(matchesWildcardByCharacter(c.pattern, c.name), c.matches);
}

TEST(Wildcard, MatchesLikeTheSystemsFileSearch) {
    for (const WildcardCase& c : kWildcardCases) expectMatch(c);
}

// Names are UTF-8: "?" takes a whole character however many bytes it has, and neither a star
// nor a literal byte ends or begins halfway through one. A byte that begins no well-formed
// sequence is a character by itself.
const WildcardCase kCharacterCases[] = {
    {"?.bmp", "\xc3\xa9.bmp", true},                  // "é": two bytes, one character
    {"??.bmp", "\xc3\xa9.bmp", false},
    {"?.bmp", "\xe2\x82\xac.bmp", true},             // "€": three bytes
    {"?.bmp", "\xf0\x9f\x98\x80.bmp", true},         // beyond U+FFFF: four bytes
    {"a?c", "a\xc3\xa9" "c", true},
    {"*?", "\xc3\xa9", true},
    {"*??", "\xc3\xa9", false},
    {"*?.bmp", "x\xc3\xa9.bmp", true},
    {"?*?", "\xc3\xa9\xe2\x82\xac", true},
    {"\xc3\xa9*.BMP", "\xc3\xa9t\xc3\xa9.bmp", true},  // a character outside ASCII as itself
    {"*\xc3\xa9.bmp", "\xc3\xa9\xc3\xa9.bmp", true},     // the star gives it back whole
    {"*\xa9.bmp", "\xc3\xa9.bmp", false},             // no star ends inside a character
    {"?\xa9.bmp", "\xc3\xa9.bmp", false},             // ... and no "?" takes half of one
    {"\xc3?.bmp", "\xc3\xa9.bmp", false},             // ... nor a literal byte
    {"?.bmp", "\xe9.bmp", true},                      // a Latin-1 byte: no sequence, one
    {"?.bmp", "\xe9\xe9.bmp", false},                 // character each
    {"??.bmp", "\xe9\xe9.bmp", true},
    {"?.bmp", "\xc3.bmp", true},                      // a lead byte without its follower
    {"?", "\x80", true},                              // a follower without its lead
    {"??", "\xc0\xaf", true},                         // an overlong "/": two bytes alone
    {"?", "\xc0\xaf", false},
    {"????", "\xf4\x90\x80\x80", true},               // past U+10FFFF: four bytes alone
    {"?", "\xed\xa0\x80", true},                      // a lone surrogate, as names carry one
    // A pattern of ASCII without "?" is matched byte by byte whatever the name holds: its
    // literal bytes meet only whole characters, and the part after the last star is the
    // name's end.
    {"*.bmp", "\xc3\xa9t\xc3\xa9.bmp", true},
    {"*t*.BMP", "\xc3\xa9t\xc3\xa9.bmp", true},
    {"*.bmp", "\xe9.bmp", true},
    {"*.bmp", "x.bm\xc3\xa9", false},
    {"*.bmp", "\xc3\xa9.bmp\xc3\xa9", false},
    {"a*", "a\xc3\xa9", true},
    {"*a", "\xc3\xa9", false},
    {"\xc3\xa9", "\xc3\xa9", true},                    // ... a name of ASCII, whatever the pattern
    {"*\xc3\xa9*", "abc", false},
    {"?*?", "ab", true},
    {"*.b?p", "x.bmp", true},                         // "?" after the last star: one byte there
    {"*.b?p", "x.b\xc3\xa9p", true},                   // ... one character here
    {"*.b?p", "x.bp", false},
};

TEST(Wildcard, QuestionMarkIsOneCharacterNotOneByte) {
    for (const WildcardCase& c : kCharacterCases) expectMatch(c);
}

TEST(Wildcard, ManyStarsAgainstALongNameFinish) {
    // A matcher that tries every split of the name among the stars would not finish these
    // within the test's time limit; the shared one takes a few thousand steps.
    const std::string name(2000, 'a');
    for (const auto matches : {matchesWildcard, matchesWildcardByCharacter}) {
        EXPECT_FALSE(matches("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", name));
        EXPECT_TRUE(matches("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*", name));
        EXPECT_TRUE(matches("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*.*", name + "x"));
    }
}

}  // namespace
}  // namespace vantrelle
