// The main window's class and creation handler.
#include "launcher/FrmMain.h"

#include "launcher/startup_job.h"

namespace vantrelle {

TForm1* Form1 = nullptr;

TForm1::TForm1(TApplication& application) : TForm(application, kClassName) {
    publishControl("FileListBox1", FileListBox1);
    publishHandler("FormCreate", [this](TForm* sender) { FormCreate(sender); });
}

void TForm1::FormCreate(TForm* /*sender*/) { StartupJob(*this); }

}  // namespace vantrelle
