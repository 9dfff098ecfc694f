// The program's own entry, called by the backend's process entry once the OS layer is up.
#pragma once

#include "platform/os.h"

namespace vantrelle {

// Runs the program on the given OS layer and returns the process's exit code.
int programMain(Os& os);

}  // namespace vantrelle
