// Win32 side of the OS interface: the real system calls (kernel32, user32, gdi32, shell32,
// advapi32). This header keeps <windows.h> out of its includers; the window procedures and the
// handle types live in os_win32.cpp.
#pragma once

#include "platform/os.h"
#include "platform/windows_names.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <optional>

namespace vantrelle {

// Faults that only test builds inject, so that the error paths run through the real system
// calls and the system's own messages. A test build of the program names its faults in the
// root CMakeLists.txt's list of test builds, as a designated initializer of this struct.
struct Win32TestFaults {
    std::size_t listBoxCapacity = 0;  // the most lines a list box takes; 0: no limit
    bool listBoxClassMissing = false;  // list boxes are asked of a class the system lacks
    bool formClassMissing = false;     // form window classes are never registered
    bool applicationClassMissing = false;  // the application window is asked of a missing class
    // The calls of Windows Vista that name, rename and delete a file through its handle are
    // taken as missing, as on Windows XP: the splash copy makes the native calls instead.
    bool fileInformationByHandleMissing = false;
    // The splash copy stops when half of its pending file is written, so that a test can kill
    // the run there: it sets the event kHalfWrittenEventPrefix plus its process id, and waits
    // for kGoOnEventPrefix plus its process id (two minutes at most).
    bool pauseMidCopy = false;
    // The splash copy's pending names take these bits instead of unforeseeable ones, so that a
    // test can plant a file at the name.
    std::optional<std::uint64_t> pendingNameBits = std::nullopt;
    // The splash copy reads the owner of its new file as another SID than the splash's: Wine
    // shows one identity, so only this shows a new file whose DACL is the splash's and whose
    // owner is not.
    bool newFileOfAnotherOwner = false;
};
inline constexpr const wchar_t* kHalfWrittenEventPrefix = L"vantrelle-copy-half-written-";
inline constexpr const wchar_t* kGoOnEventPrefix = L"vantrelle-copy-go-on-";

class Win32Os : public Os {
public:
    // showCommand: what the process entry received from the shell.
    explicit Win32Os(int showCommand, const Win32TestFaults& faults = {});
    ~Win32Os() override;
    Win32Os(const Win32Os&) = delete;
    Win32Os& operator=(const Win32Os&) = delete;

    char pathSeparator() const override { return '\\'; }
    std::string_view folderDelimiters() const override { return "\\:"; }
    std::string_view forbiddenNameCharacters() const override {
        return kWindowsForbiddenNameCharacters;
    }

    std::string moduleFileName() override;
    std::vector<std::string> arguments() override;
    int startupShowCommand() override;
    std::uint32_t timeOfDayMilliseconds() override;
    std::string loadResource(std::string_view name) override;

    bool setCurrentDirectory(const std::string& path) override;
    std::string currentDirectory() override;
    void findFiles(const std::string& pattern, const FoundEntryVisitor& visit) override;
    // The splash copy, in copy_win32.cpp.
    bool copyFile(const std::string& source, const std::string& destination) override;

    bool shellOpen(WindowHandle owner, const std::string& file,
                   const std::string& directory) override;

    WindowHandle createApplicationWindow() override;
    void setWindowCaption(WindowHandle window, std::string_view caption) override;
    WindowHandle createFormWindow(WindowHandle owner, const FormWindowRequest& form) override;
    WindowHandle createListBox(WindowHandle parent, const Bounds& bounds, int itemHeight,
                               const FontRequest& font) override;
    std::string systemErrorText() override;
    bool listBoxAdd(WindowHandle listBox, std::string_view line) override;
    void listBoxBeginUpdate(WindowHandle listBox, std::size_t lines,
                            std::size_t textBytes) override;
    void listBoxEndUpdate(WindowHandle listBox) override;
    void listBoxClear(WindowHandle listBox) override;
    int listBoxCount(WindowHandle listBox) override;
    std::string listBoxLine(WindowHandle listBox, int index) override;
    void showWindow(WindowHandle window, int showCommand) override;
    void destroyWindow(WindowHandle window) override;
    void messageBox(WindowHandle owner, std::string_view text, std::string_view caption,
                    unsigned flags) override;
    void postQuit(int exitCode) override;
    void runMessageLoop() override;

    // The window procedures' view of the windows they coordinate; see os_win32.cpp.
    struct Windows;

private:
    int showCommand_;
    Win32TestFaults faults_;
    std::unique_ptr<Windows> windows_;
    std::wstring lineBuffer_;  // a list box line on its way to the system
};

}  // namespace vantrelle
