// The benchmark's floor: a program that does nothing but start the target the way the
// launcher's last step does (its own folder from the system, the full path, the shell's open).
// No window, no listing, no copy. It runs on the backend's own process entry, so the launcher
// costs what it costs above this program and nothing of the process start is counted twice.
#include "launcher/FrmMain.h"
#include "platform/entry.h"
#include "platform/text.h"

namespace vantrelle {

int programMain(Os& os) {
    const std::string folder = folderPart(os.moduleFileName(), os.folderDelimiters());
    // Whether the start worked is seen by the benchmark in the target's record, as with the
    // launcher, which ignores the result too.
    static_cast<void>(os.shellOpen(0, folder + TargetExecutables[0], folder));
    return 0;
}

}  // namespace vantrelle
