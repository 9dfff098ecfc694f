// The start-up job's steps, in their order: what is done and when, not how.
#include "launcher/startup_job.h"

#include "launcher/FrmMain.h"
#include "runtime/text.h"
#include "splash/splash_rotation.h"

namespace vantrelle {

int targetIndexFor(const std::vector<std::string>& arguments) {
    int TargetIndex = 0;
    // Every argument after the program's name is examined; one match anywhere selects the
    // second edition and nothing selects the first again.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (upperCase(arguments[i]) == kSecondEditionSwitch) TargetIndex = 1;
    }
    return TargetIndex;
}

void StartupJob(TForm1& form) {
    TApplication& application = form.application();
    Os& os = application.os();

    form.setVisible(false);
    seedSplashGenerator(os);

    // The program's own path comes whole from the system, never from the command line, so
    // the folder is the real one even when started through a shortcut or another folder;
    // when the system cannot tell it, the job ends here, before anything is copied or started.
    const std::string ProgramFolder = folderPart(os.moduleFileName(), os.folderDelimiters());
    const int TargetIndex = targetIndexFor(os.arguments());

    swapSplash(os, *form.FileListBox1, ProgramFolder);

    // The swap has left the splash folder as the current directory, and that folder holds
    // downloaded files: the target is named by its full path, so the shell never falls back
    // to a file of the same name there or on the search path. A failed launch is the shell's
    // to report; the program ends normally either way.
    const std::string target = pathInFolder(
        ProgramFolder, TargetExecutables[static_cast<std::size_t>(TargetIndex)],
        os.pathSeparator());
    static_cast<void>(os.shellOpen(application.handle(), target, ProgramFolder));

    application.terminate();
}

}  // namespace vantrelle
