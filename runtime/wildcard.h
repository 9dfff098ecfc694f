// The system's file-name wildcards, as its file search matches them. Portable; no file access
// here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrelle {

// True when name matches pattern whole. "*" stands for any run of characters (none
// included, a leading dot included) and "?" for exactly one; every other character stands
// for itself with ASCII letter case ignored. There are no escapes and no bracket sets:
// backslashes and brackets are ordinary characters. A pattern ending in ".*" also matches a
// name without a dot, so that "*.*" takes every file, as the system's search does.
// A character is a well-formed UTF-8 sequence ("?.bmp" matches "\xc3\xa9.bmp", as the
// system's search matches "é.bmp"), a lone surrogate's three bytes included (the program's form
// of one, runtime/utf16.h); a byte that begins no such sequence is one character by itself.
// The system's search counts 16-bit units instead (seen under Wine): there a character
// beyond U+FFFF, four bytes here, takes "??".
// Takes at most pattern length times name length steps, never more (no recursion). Where
// every character in play is one byte (a name of ASCII, or a pattern of ASCII without "?"), it
// works byte by byte, and the part of the pattern after its last star is simply the end of the
// name: "*.bmp" costs a look at four bytes.
bool matchesWildcard(std::string_view pattern, std::string_view name);

// A pattern read once, for matching many names against it: what matchesWildcard learns from
// the pattern on every call (whether it is ASCII, holds "?", where its last star is) is kept.
class WildcardPattern {
public:
    explicit WildcardPattern(std::string_view pattern);
    bool matches(std::string_view name) const;

private:
    std::string pattern_;
    std::size_t tailStart_;       // just past the last star; 0 without one
    bool bytesAlwaysCharacters_;  // ASCII without "?": byte by byte against any name
};

// The same rule, always read one UTF-8 character at a time: what matchesWildcard's byte by
// byte work must agree with on every input (the wildcard fuzzer and the unit tests hold the two
// to each other).
bool matchesWildcardByCharacter(std::string_view pattern, std::string_view name);

}  // namespace vantrelle
