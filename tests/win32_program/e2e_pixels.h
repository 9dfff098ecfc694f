// Pixels on the screen in the end-to-end tests: what another process's icon control shows,
// compared with a system icon.
#pragma once

#include <windows.h>

namespace e2e {

// How many pixels of the icon control, as it is on the screen, differ from the system icon
// drawn the same way over the control's background. Only the screen can tell: the icon handle
// belongs to the other process and cannot be read from here. -1 when the control is not wholly
// on the screen.
int iconDifference(HWND iconControl, LPCSTR systemIcon);

}  // namespace e2e
