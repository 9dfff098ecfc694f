// libFuzzer target for building the main window from a stored layout, as the program does at
// start-up: any layout text either builds the window or fails with LayoutError. A layout that
// binds the creation handler runs the start-up job against the fake OS.
#include "launcher/FrmMain.h"
#include "platform/layout.h"
#include "tests/unit/fake_os.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace {

using vantrelle::LayoutError;
using vantrelle::LayoutObject;
using vantrelle::LayoutProperty;

// The fake's wildcard matcher backtracks on every '*', so a mask of many stars against a
// listed name takes exponential time in test code the program never runs. Such masks get an
// empty splash folder (still listed, nothing to match against).
bool maskIsCheapToMatch(const LayoutObject& layout) {
    for (const LayoutObject& child : layout.children) {
        for (const LayoutProperty& property : child.properties) {
            if (property.name != "Mask") continue;
            if (const auto* mask = std::get_if<std::string>(&property.value)) {
                if (std::count(mask->begin(), mask->end(), '*') > 4) return false;
            }
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::string text(bytes.begin(), bytes.end());

    LayoutObject layout;
    try {
        layout = vantrelle::parseLayout(text);
    } catch (const LayoutError&) {
        return 0;
    }

    vantrelle::testing::FakeOs os;
    os.modulePath = "C:\\Games\\Sim\\Vantrelle.exe";
    os.commandText = "\"C:\\Games\\Sim\\Vantrelle.exe\" -fs2002";
    os.folders["C:\\Games\\Sim\\SplashScreens"] =
        maskIsCheapToMatch(layout)
            ? std::vector<vantrelle::FoundEntry>{{"a.bmp", vantrelle::kAttrArchive},
                                                 {"b.BMP", vantrelle::kAttrArchive},
                                                 {"h.bmp", vantrelle::kAttrHidden}}
            : std::vector<vantrelle::FoundEntry>{};
    os.layout = text;

    vantrelle::TApplication application(os);
    try {
        vantrelle::TForm1 form(application);
        form.create();
    } catch (const LayoutError&) {
        // A layout the class library cannot build is refused with a message.
    }
    return 0;
}
