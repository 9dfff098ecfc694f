// The main window: its class TForm1, its creation handler and the table of target
// executables. The window only carries the start-up job and the splash folder's list.
#pragma once

#include "classlib/forms.h"

#include <array>

namespace vantrelle {

// The target's editions, indexed by TargetIndex; the second carries no extension and is
// resolved by the shell.
inline constexpr std::array<const char*, 2> TargetExecutables = {"FS9.exe", "FS2002"};

class TForm1 : public TForm {
public:
    static constexpr const char* kClassName = "TForm1";

    explicit TForm1(TApplication& application);

    TFileListBox* FileListBox1 = nullptr;

    // Bound to the creation event by the stored layout: runs the start-up job.
    void FormCreate(TForm* sender);
};

extern TForm1* Form1;

}  // namespace vantrelle
