// The program's own entry, which the backend's process entry runs once the OS layer is up.
#pragma once

#include "platform/os.h"

namespace vantrelle {

// Runs the program on the given OS layer and returns the process's exit code.
int programMain(Os& os);

}  // namespace vantrelle
