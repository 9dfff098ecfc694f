// The splash rotation: one bitmap from the splash folder, picked at random, copied over the
// target's splash file before each launch.
#pragma once

#include "classlib/forms.h"
#include "platform/os.h"

#include <string>

namespace vantrelle {

// Seeds the process's generator from the time of day (universal time, milliseconds).
void seedSplashGenerator(Os& os);

// Lists programFolder's "SplashScreens" into the list box, which makes it the current
// directory, and copies one listed bitmap, chosen uniformly, over "Uires\dlgsplash.bmp".
// Nothing is drawn or copied when the list is empty; a failed copy is silent. Throws only
// what the listing throws.
void swapSplash(Os& os, TFileListBox& splashList, const std::string& programFolder);

}  // namespace vantrelle
