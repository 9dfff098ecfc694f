// libFuzzer target for building the main window from a stored layout, as the program does at
// start-up: any layout text either builds the window or fails with LayoutError. A layout that
// binds the creation handler runs the start-up job against the fake OS.
#include "classlib/layout.h"
#include "launcher/FrmMain.h"
#include "tests/support/fake_os.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);

    vantrelle::testing::FakeOs os;
    os.modulePath = "C:\\Games\\Sim\\Vantrelle.exe";
    os.commandText = "\"C:\\Games\\Sim\\Vantrelle.exe\" -fs2002";
    os.folders["C:\\Games\\Sim\\SplashScreens"] = {{"a.bmp", vantrelle::kAttrArchive},
                                                 {"b.BMP", vantrelle::kAttrArchive},
                                                 {"h.bmp", vantrelle::kAttrHidden}};
    os.layout.assign(bytes.begin(), bytes.end());

    vantrelle::TApplication application(os);
    try {
        vantrelle::TForm1 form(application);
        form.create();
    } catch (const vantrelle::LayoutError&) {
        // A layout the class library cannot build is refused with a message.
    }
    return 0;
}
