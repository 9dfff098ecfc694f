// The program's entry: application object, title, main window, message loop.
#include "launcher/FrmMain.h"
#include "platform/entry.h"

namespace vantrelle {

int programMain(Os& os) {
    TApplication application(os);
    application.initialize();
    application.setTitle("Vantrelle v1.0");
    application.createForm(Form1);
    const int exitCode = application.run();
    Form1 = nullptr;  // the application destroys its forms when it goes
    return exitCode;
}

}  // namespace vantrelle
