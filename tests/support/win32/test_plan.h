// Where the Windows test programs run, and so which of their cases they run: what the program
// itself sees (Wine or Windows), which the product's own behaviour follows, and the plan of the
// run, which says what a case may reach for. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vantrelle::testing {

// Whether this program runs under Wine: its ntdll says so by an export Windows' own lacks
// (wine_get_version). The product behaves as Wine makes it behave, so the tests' expectations
// of the product follow this, whatever the plan: under Wine the copy never writes into the
// splash itself, since no Unix link at the splash's name shows to a Windows program and one put
// in for every open would have the bitmap written through it, and a test of a copy into the
// splash expects the old splash there.
bool programSeesWine();

// The plan a run follows: under Wine's, a case may use the Unix tools around the program (the
// Unix shell, and through it chmod, ln, mount, chattr, setfacl, runuser...), and a case that
// needs Windows itself skips; under the Windows plan, a case that needs a Unix tool skips, and
// the Unix shell is refused. The plan is what the program sees, unless the environment forces
// one: VANTRELLE_TEST_PLAN=windows (the test kit's run under Wine, which then reads as it would
// on Windows) or VANTRELLE_TEST_PLAN=wine. Any other value fails the run.
enum class TestPlan { kWindows, kWine };
TestPlan testPlan();
// The plan's name, as VANTRELLE_TEST_PLAN spells it.
const char* nameOf(TestPlan plan);

// Why this run's plan leaves out a case that needs the Unix tool named ("needs a Unix tool:
// <what>"); empty where the plan has the Unix tools.
std::string withoutUnixTools(std::string_view what);
// Why this run's plan leaves out a case that needs Windows itself ("needs Windows itself:
// <why Wine cannot show it>"); empty under the Windows plan.
std::string withoutWindows(std::string_view whyWineCannotShowIt);

}  // namespace vantrelle::testing

// The case skips (GTEST_SKIP, which returns from the function that says it: the test body, a
// fixture's SetUp) with the reason, where this run's plan has no Unix tools; a message may
// follow with <<.
#define VANTRELLE_SKIP_UNLESS_THE_PLAN_HAS_UNIX_TOOLS(what)                                    \
    if (const std::string vantrelleSkipReason = ::vantrelle::testing::withoutUnixTools(what); \
        vantrelleSkipReason.empty()) {                                                         \
    } else                                                                                     \
        GTEST_SKIP() << vantrelleSkipReason

// The case skips with the reason, saying why Wine cannot show it, where this run's plan is
// Wine's.
#define VANTRELLE_SKIP_UNLESS_THE_PLAN_HAS_WINDOWS(whyWineCannotShowIt)                 \
    if (const std::string vantrelleSkipReason =                                         \
            ::vantrelle::testing::withoutWindows(whyWineCannotShowIt);                  \
        vantrelleSkipReason.empty()) {                                                  \
    } else                                                                              \
        GTEST_SKIP() << vantrelleSkipReason
