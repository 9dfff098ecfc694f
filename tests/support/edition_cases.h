// Which edition a command-line text selects: one table that every level handing the launcher
// a text drives (the unit tests through the splitter and the switch scan, the end-to-end
// tests through the Windows program itself). Portable and header-only. The POSIX program
// gets its arguments as a list, never as a text, so the integration tests have a table of
// argument lists of their own.
#pragma once

namespace vantrelle::testing {

struct EditionCase {
    // The text after the quoted program name, exactly as the system hands it over; it
    // begins with its own separator, if any.
    const char* arguments;
    bool secondEdition;
    const char* why;
};

inline constexpr EditionCase kEditionCases[] = {
    {"", false, "no argument: the first edition"},
    {" -FS2002", true, "the switch"},
    {" -fs2002", true, "lower case matches"},
    {" -Fs2002", true, "mixed case matches"},
    {R"( "-FS2002")", true, "quotes are removed"},
    {R"( -"FS"2002)", true, "quoted pieces join into one argument"},
    {R"( -"FS2"002)", true, "quoted in part, across letters and digits"},
    {R"( "-fs"2002)", true, "a quoted piece first"},
    {R"( ""-fs2002)", true, "empty quotes where an argument begins are skipped"},
    {"\t-FS2002", true, "a tab separates"},
    {"\x01-FS2002\x1f", true, "control characters separate"},
    {" first -FS2002 last", true, "the switch anywhere"},
    {" -FS2002 -FS2002", true, "twice"},
    {" -FS2002 -FS2002x", true, "a later argument does not undo it"},
    {R"( "-FS2002 ")", false, "a quoted blank stays in the argument"},
    {" /FS2002", false, "a slash is not a dash"},
    {" --FS2002", false, "two dashes"},
    {" -FS2002x", false, "a trailing character"},
    {" FS2002", false, "no dash"},
    {" -FS9", false, "the first edition's name is no switch"},
    {" -FS200", false, "a digit short"},
    {" -FS 2002", false, "split in two"},
    {"-FS2002", false, "joined to the program name, so part of argument 0"},
    // Letters that only a code page's upper-casing or best-fit mapping would turn into the
    // switch's: the launcher compares ASCII letters alone.
    {" -\xc6\x92S2002", false, "a hooked f (U+0192) is no F"},
    {" －ＦＳ２００２", false, "fullwidth characters are other characters"},
};

}  // namespace vantrelle::testing
