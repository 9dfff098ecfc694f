// Seeding, listing, the random pick and the copy of the splash bitmap.
#include "splash/splash_rotation.h"

#include "platform/random.h"

namespace vantrelle {

void seedSplashGenerator(Os& os) { runtimeRandom().seed(os.timeOfDayMilliseconds()); }

void swapSplash(Os& os, TFileListBox& splashList, const std::string& programFolder) {
    splashList.applyFilePath(programFolder + "SplashScreens");
    const int count = splashList.count();
    if (count <= 0) return;

    const auto chosen = static_cast<int>(runtimeRandom().below(static_cast<std::uint32_t>(count)));
    // The bare name resolves inside the splash folder, which the listing left as the current
    // directory. The target reads its splash only when it starts, and the copy is complete
    // when the call returns. A failed copy leaves the old splash in place, which is all the
    // program could do about it, so the result is not examined.
    const std::string destination =
        programFolder + "Uires" + os.pathSeparator() + "dlgsplash.bmp";
    static_cast<void>(os.copyFile(splashList.item(chosen), destination));
}

}  // namespace vantrelle
