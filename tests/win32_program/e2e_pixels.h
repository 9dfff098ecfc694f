// Pixels on the screen in the end-to-end tests: what another process's icon control shows,
// compared with a system icon, and whether this session's screen can be read at all.
#pragma once

#include <windows.h>

namespace e2e {

// How many pixels of the icon control, as it is on the screen, differ from the system icon
// drawn the same way over the control's background. Only the screen can tell: the icon handle
// belongs to the other process and cannot be read from here. -1 when the control is not wholly
// on the screen.
int iconDifference(HWND iconControl, LPCSTR systemIcon);

// Whether what is drawn on this session's screen reads back from it: a window of one colour,
// put on top of everything, shows on the screen within a few seconds. Not in a session whose
// desktop no one sees (a service's, a locked one), where nothing on the screen can be read.
// Asked once, the answer kept.
bool desktopReadsBack();

}  // namespace e2e
