// The roles of the end-to-end cases (the table: tests/win32_program/roles.cmake). Most cases run
// in the driver's shards, beside each other; a case that needs what only one test at a time
// may have declares its role by its fixture's base:
//   e2e::ScreenCase        shows the launcher's message boxes and reads their pixels (the
//                          screen is one, and a box drawn in its middle covers any other);
//   e2e::UnprivilegedCase  needs an account Wine refuses a read-only overwrite to (root it
//                          lets overwrite anything).
// The fixture's name ends in the role's suffix (OnScreen, Unprivileged), which the role's
// filter matches. The registration names the role a run serves in VANTRELLE_E2E_ROLE and the
// tests of the build in VANTRELLE_E2E_TESTS (e2e_win64); a case run outside its role says
// SKIPPED, naming the test that runs it. Under the Windows plan (the test kit) a role's run
// skips its cases where the machine cannot give what they need, saying so: a screen that reads
// back what is drawn on it, an account Windows refuses a read-only overwrite to (there, every
// account, so the kit's own serves).
#pragma once

#include "tests/win32_program/e2e_game_folder.h"
#include "tests/win32_program/e2e_pixels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace e2e {

enum class Role { kShards, kScreen, kUnprivileged };

struct RoleNames {
    const char* name;    // as VANTRELLE_E2E_ROLE and the CTest test's name say it
    const char* suffix;  // of the names of the role's fixtures (from the table)
};

inline RoleNames namesOf(Role role) {
    switch (role) {
    case Role::kScreen: return {"screen", VANTRELLE_E2E_SCREEN_SUFFIX};
    case Role::kUnprivileged: return {"unprivileged", VANTRELLE_E2E_UNPRIVILEGED_SUFFIX};
    case Role::kShards: break;
    }
    return {"shards", ""};
}

inline std::string environmentText(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// The role this run serves: VANTRELLE_E2E_ROLE, the shards where it is not set. A name the
// table does not have fails the case (and counts as the shards).
inline Role roleOfThisRun() {
    const std::string name = environmentText("VANTRELLE_E2E_ROLE");
    for (const Role role : {Role::kScreen, Role::kUnprivileged}) {
        if (name == namesOf(role).name) return role;
    }
    if (!name.empty() && name != "shards") {
        ADD_FAILURE() << "VANTRELLE_E2E_ROLE names no role: " << name;
    }
    return Role::kShards;
}

// The CTest test that runs a role's cases.
inline std::string testOfTheRole(Role role) {
    std::string tests = environmentText("VANTRELLE_E2E_TESTS");
    if (tests.empty()) tests = "e2e_<build>";
    return tests + "_" + namesOf(role).name;
}

// What only a case of the role may do: fails the case where this run serves another role, so
// that a case that needs the role and does not declare it is reported rather than left to
// compete for what the role holds.
inline void expectTheRole(Role role, std::string_view what) {
    if (roleOfThisRun() == role) return;
    ADD_FAILURE() << "this case " << what << ", which only the " << namesOf(role).name
                  << " role's cases may do: derive its fixture from that role's case (e2e_roles.h), "
                  << "named ending in " << namesOf(role).suffix << ", and "
                  << testOfTheRole(role) << " runs it";
}

// A role's fixture base: its SetUp checks the fixture's name and skips the case in a run of
// another role. A fixture that has its own SetUp calls this one first.
template <Role role, class Base = ::testing::Test>
class CaseOfTheRole : public Base {
protected:
    void SetUp() override {
        const RoleNames names = namesOf(role);
        const std::string_view suite = ::testing::UnitTest::GetInstance()->current_test_info()
                                           ->test_suite_name();
        const std::string_view suffix = names.suffix;
        ASSERT_TRUE(suite.size() >= suffix.size() &&
                    suite.substr(suite.size() - suffix.size()) == suffix)
            << "the fixture " << suite << " is of the " << names.name << " role, so its name ends in "
            << suffix << ": the role's filter takes it by that";
        if (roleOfThisRun() != role) {
            GTEST_SKIP() << "a case of the " << names.name << " role: " << testOfTheRole(role)
                         << " runs it";
        }
        using vantrelle::testing::testPlan;
        using vantrelle::testing::TestPlan;
        // A screen that shows nothing drawn on it: every box's pixels would read as wrong.
        if (role == Role::kScreen && testPlan() == TestPlan::kWindows && !desktopReadsBack()) {
            GTEST_SKIP() << "needs a readable desktop: what is drawn on this session's screen "
                            "does not read back (a service's session, a locked one, a hosted "
                            "runner without a desktop)";
        }
        // Where Wine lets this account overwrite read-only files, the cases would pass by
        // testing nothing. Windows refuses every account, administrators too: only Wine run as
        // root lets one through, which the Windows plan skips, and in Wine's plan the role runs
        // as its own account, which must not.
        if (role == Role::kUnprivileged && !readOnlyFilesAreProtected()) {
            if (testPlan() == TestPlan::kWindows) {
                GTEST_SKIP() << "needs an account the system refuses a read-only overwrite to, "
                                "and this one may overwrite read-only files (Wine run as root)";
            }
            FAIL() << "run as the unprivileged account, yet read-only files can be overwritten";
        }
    }
};

using ScreenCase = CaseOfTheRole<Role::kScreen>;
using UnprivilegedCase = CaseOfTheRole<Role::kUnprivileged>;

}  // namespace e2e
