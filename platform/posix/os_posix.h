// POSIX side of the OS interface: our stand-in for the system calls the program makes, so
// that it builds, runs and is tested without Windows. There is no display: windows are
// records in memory, a list box is a sorted list of lines, and the error box writes to
// standard error.
#pragma once

#include "platform/os.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrelle {

// Faults that only test builds inject, the counterpart of Win32TestFaults: a test build names
// its faults in the root CMakeLists.txt's list of test builds, as a designated initializer.
struct PosixTestFaults {
    std::size_t listBoxCapacity = 0;  // the most lines a list box takes; 0: no limit
    // The splash copy's pending names take these bits instead of unforeseeable ones, so that a
    // test can plant a file at the name.
    std::optional<std::uint64_t> pendingNameBits = std::nullopt;
    // The calls that give the pending file the splash's bits and access list say they worked
    // and do nothing, so that only the copy's reading back can tell.
    bool accessSetsTakeNoEffect = false;
};

class PosixOs : public Os {
public:
    explicit PosixOs(std::vector<std::string> arguments, const PosixTestFaults& faults = {});

    char pathSeparator() const override { return '/'; }
    std::string_view folderDelimiters() const override { return "/"; }
    // Every byte but the slash (and the NUL no name holds) is an ordinary character in a Linux
    // name: a backslash, a colon ("12:30 dusk.bmp"), a "*" or a tab alike.
    std::string_view forbiddenNameCharacters() const override { return "/"; }

    std::string moduleFileName() override;
    std::vector<std::string> arguments() override;
    int startupShowCommand() override;
    std::uint32_t timeOfDayMilliseconds() override;
    std::string loadResource(std::string_view name) override;

    bool setCurrentDirectory(const std::string& path) override;
    std::string currentDirectory() override;
    void findFiles(const std::string& pattern, const FoundEntryVisitor& visit) override;
    // The splash copy, in copy_posix.cpp.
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

private:
    // A list box's lines in one block of text, each line's place in it kept in sorted order:
    // two allocations for the whole list instead of one for every line.
    struct Lines {
        struct Span {
            std::uint32_t start;
            std::uint32_t length;
        };
        std::string text;
        std::vector<Span> sorted;
        std::string_view line(const Span& span) const {
            return std::string_view(text).substr(span.start, span.length);
        }
    };
    struct Window {
        std::string caption;
        int showCommand = kShowHide;
        Lines lines;  // list boxes only
    };
    WindowHandle addWindow(std::string_view caption);
    Window& window(WindowHandle handle);

    std::vector<std::string> arguments_;
    PosixTestFaults faults_;
    std::map<WindowHandle, Window> windows_;
    WindowHandle nextWindow_ = 1;
    bool quitPosted_ = false;
};

}  // namespace vantrelle
