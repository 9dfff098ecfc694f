// Windows of another process; see e2e_windows.h.
#include "tests/win32_program/e2e_windows.h"

#include "tests/win32_program/e2e_wait.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

// The desktop is a process of its own under Wine, started by the first program of the session
// that needs it and ended a little after the last one has gone. Started by a launcher, it would
// run inside that launcher's job and count as a process the launcher started; so the driver
// joins the desktop before the first test (starting it, if need be, outside any job) and stays
// on it until the end, which keeps it running for the whole run.
class DesktopForTheRun : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_NE(::GetDesktopWindow(), nullptr) << "no desktop"; }
};

[[maybe_unused]] ::testing::Environment* const kDesktopForTheRun =
    ::testing::AddGlobalTestEnvironment(new DesktopForTheRun);

}  // namespace

std::string windowText(HWND window) {
    char text[1024] = "";
    ::GetWindowTextA(window, text, sizeof text);
    return text;
}

std::string className(HWND window) {
    char name[256] = "";
    ::GetClassNameA(window, name, sizeof name);
    return name;
}

std::vector<HWND> topLevelWindows(DWORD processId) {
    struct Search {
        DWORD processId;
        std::vector<HWND> found;
    } search{processId, {}};
    ::EnumWindows(
        [](HWND window, LPARAM data) CALLBACK -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner == s.processId) s.found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND findTopLevel(DWORD processId, const std::string& cls, const std::string& title) {
    for (HWND window : topLevelWindows(processId)) {
        if (className(window) == cls && windowText(window) == title) return window;
    }
    return nullptr;
}

std::vector<HWND> childWindows(HWND parent) {
    std::vector<HWND> found;
    ::EnumChildWindows(
        parent,
        [](HWND window, LPARAM data) CALLBACK -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

MessageBoxView readMessageBox(HWND box) {
    MessageBoxView view;
    view.owner = ::GetWindow(box, GW_OWNER);
    for (HWND child : childWindows(box)) {
        const std::string cls = className(child);
        if (cls == "Button" && ::IsWindowVisible(child)) view.buttons.push_back(child);
        if (cls != "Static") continue;
        const auto style = static_cast<DWORD>(::GetWindowLongW(child, GWL_STYLE));
        if ((style & SS_TYPEMASK) == SS_ICON) {
            view.icon = child;
        } else if (!windowText(child).empty()) {
            view.texts.push_back(windowText(child));
        }
    }
    return view;
}

bool pressOk(HWND box) {
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(box, IDOK)));
    return waitUntil([box] { return ::IsWindow(box) == FALSE; });
}

bool roundTrip(HWND window) {
    DWORD_PTR answer = 0;
    return ::SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL,
                                 static_cast<UINT>(kHangBound.count()), &answer) != 0;
}

}  // namespace e2e
