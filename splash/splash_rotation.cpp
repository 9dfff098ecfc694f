// Seeding, and the swap: listing the splash folder, the random pick and the copy.
#include "splash/splash_rotation.h"

#include "runtime/random.h"
#include "runtime/text.h"

namespace vantrelle {

void seedSplashGenerator(Os& os) { runtimeRandom().seed(os.timeOfDayMilliseconds()); }

void swapSplash(Os& os, TFileListBox& splashList, const std::string& programFolder) {
    splashList.applyFilePath(pathInFolder(programFolder, "SplashScreens", os.pathSeparator()));
    const int count = splashList.count();
    if (count <= 0) return;

    const auto chosen = static_cast<int>(runtimeRandom().below(static_cast<std::uint32_t>(count)));
    // The source is the listed file itself: the listing's folder and the name as listed,
    // joined as they are, never a bare name the system would resolve on its own. The target
    // reads its splash only when it starts, and the copy is complete when the call returns.
    // A failed copy leaves the old splash in place, which is all the program could do about
    // it, so the result is not examined.
    std::string source = splashList.directory();
    if (!source.empty() && os.folderDelimiters().find(source.back()) == std::string_view::npos) {
        source += os.pathSeparator();
    }
    source += splashList.item(chosen);
    const std::string destination =
        pathInFolder(programFolder, "Uires\\dlgsplash.bmp", os.pathSeparator());
    static_cast<void>(os.copyFile(source, destination));
}

}  // namespace vantrelle
