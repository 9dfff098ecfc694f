// Command-line splitting, joining and the edition switch.
#include "launcher/startup_job.h"
#include "runtime/command_line.h"
#include "tests/support/command_line_join.h"
#include "tests/support/edition_cases.h"

#include <gtest/gtest.h>

namespace vantrelle {
namespace {

using Args = std::vector<std::string>;

struct SplitCase {
    const char* line;
    Args arguments;  // after the program's name
};

const SplitCase kSplitCases[] = {
    {"x", {}},
    {"x a  b\tc", {"a", "b", "c"}},                  // runs of blanks and tabs separate
    {"x \x01" "a\x1f" "b", {"a", "b"}},              // so does every byte up to 0x20
    {"x \xe9t\xe9", {"\xe9t\xe9"}},                  // bytes above 0x7F belong to arguments
    {R"(x "a b" c)", {"a b", "c"}},                  // quotes keep blanks and vanish
    {R"(x -"FS"2002)", {"-FS2002"}},                 // quoted pieces join
    {R"(x "" y)", {"y"}},                            // empty quotes where an argument begins
    {R"(x """" y)", {"y"}},                          // ... however many pairs
    {R"(x ""y)", {"y"}},                             // ... also right before an argument
    {R"(x a""b)", {"ab"}},                           // inside an argument they just vanish
    {R"(x "a b)", {"a b"}},                          // an unclosed quote runs to the end
    {R"(x a ")", {"a"}},                             // ... and yields nothing when empty
    {R"("C:\Program Files\V.exe" -fs2002)", {"-fs2002"}},  // the program's name is skipped
    {R"(x a\"b c")", {"a\\b c"}},                    // no backslash escapes
};

TEST(CommandLine, SplitsAsTheSystemDoes) {
    for (const SplitCase& c : kSplitCases) {
        SCOPED_TRACE(c.line);
        Args all = splitCommandLine(c.line);
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(Args(all.begin() + 1, all.end()), c.arguments);
    }
    using namespace std::string_view_literals;
    EXPECT_EQ(splitCommandLine("x a\0b"sv), (Args{"x", "a"}));  // a NUL ends the text
    EXPECT_TRUE(splitCommandLine("").empty());
    EXPECT_TRUE(splitCommandLine("  \"\" ").empty());
}

TEST(CommandLine, SwitchSelectsTheSecondEdition) {
    for (const testing::EditionCase& c : testing::kEditionCases) {
        const std::string line = std::string(R"("x")") + c.arguments;
        SCOPED_TRACE(std::string(c.why) + ": " + line);
        EXPECT_EQ(targetIndexFor(splitCommandLine(line)), c.secondEdition ? 1 : 0);
    }
}

// A starter may put anything where the program's name goes (CreateProcess takes the program
// apart from the command line): the first word is the program's name whatever it says, and
// is never scanned for the switch.
TEST(CommandLine, TheProgramsOwnNameIsNoArgumentEvenWhenItReadsLikeTheSwitch) {
    EXPECT_EQ(targetIndexFor(splitCommandLine("-FS2002")), 0);
    EXPECT_EQ(targetIndexFor(splitCommandLine("-FS2002 x")), 0);
    EXPECT_EQ(targetIndexFor(splitCommandLine("-FS2002 -fs2002")), 1);
}

TEST(CommandLine, JoinRoundTrips) {
    const Args kArgumentSets[] = {
        {"/opt/game/vantrelle", "-FS2002"},
        {"/opt/my game/vantrelle", "a b", "\t", "x\x01y", "\xff"},
        {"p", "ends with blank ", " starts with one"},
    };
    for (const Args& arguments : kArgumentSets) {
        SCOPED_TRACE(joinCommandLine(arguments));
        EXPECT_EQ(splitCommandLine(joinCommandLine(arguments)), arguments);
    }
}

}  // namespace
}  // namespace vantrelle
