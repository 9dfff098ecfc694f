// Where the Windows test programs run; see test_plan.h.
#include "tests/support/win32/test_plan.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdlib>

namespace vantrelle::testing {
namespace {

// Settles which plan the run follows and turns it into skip reasons for the cases. A plan named in
// the environment wins over what the probe of ntdll finds, and both skip functions answer from the
// one cached result, an empty string meaning that the case may run.
constexpr const char* kPlanSetting = "VANTRELLE_TEST_PLAN";

TestPlan planOfThisRun() {
    const TestPlan seen = programSeesWine() ? TestPlan::kWine : TestPlan::kWindows;
    const char* forced = std::getenv(kPlanSetting);
    if (forced == nullptr || *forced == '\0') return seen;
    const std::string_view name = forced;
    // Compared in full and by case with the names nameOf gives: "wine" is taken, while "Wine"
    // falls through to the failure below.
    for (const TestPlan plan : {TestPlan::kWindows, TestPlan::kWine}) {
        if (name == nameOf(plan)) return plan;
    }
    // A misspelt plan must not pass for the one the program sees.
    ADD_FAILURE() << kPlanSetting << " is \"" << name << "\"; it may be \""
                  << nameOf(TestPlan::kWindows) << "\" or \"" << nameOf(TestPlan::kWine)
                  << "\", or unset for what the program sees";
    return seen;
}

}  // namespace

bool programSeesWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TestPlan testPlan() {
    // Worked out at the first call and then kept, so that a misspelt plan is reported once and
    // every case sees the same plan.
    static const TestPlan plan = planOfThisRun();
    return plan;
}

const char* nameOf(TestPlan plan) { return plan == TestPlan::kWindows ? "windows" : "wine"; }

std::string withoutUnixTools(std::string_view what) {
    if (testPlan() == TestPlan::kWine) return {};
    return "needs a Unix tool: " + std::string(what);
}

std::string withoutWindows(std::string_view whyWineCannotShowIt) {
    if (testPlan() == TestPlan::kWindows) return {};
    return "needs Windows itself: " + std::string(whyWineCannotShowIt);
}

}  // namespace vantrelle::testing
