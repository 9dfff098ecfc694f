// A recording fake of the OS interface for unit tests: a scripted file system of one level of
// folders, windows as records, and a log of the calls that matter to the start-up job, so a
// test reads like the behaviour ("seeds, lists, copies, opens the target, asks to end").
#pragma once

#include "platform/os.h"
#include "platform/windows_names.h"
#include "runtime/command_line.h"
#include "runtime/text.h"
#include "runtime/wildcard.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace vantrelle::testing {

// An entry of a scripted folder.
struct FakeEntry {
    std::string name;
    std::uint32_t attributes;
};

// A plain file as the system's search reports one.
inline FakeEntry fakeFile(const char* name, std::uint32_t attributes = kAttrArchive) {
    return {name, attributes};
}

using Calls = std::vector<std::string>;

class FakeOs : public Os {
public:
    // --- what the test sets up ----------------------------------------------------------
    std::string modulePath = "C:\\Games\\Sim\\Vantrelle.exe";
    std::string commandText = "\"C:\\Games\\Sim\\Vantrelle.exe\"";
    int showCommand = kShowNormal;
    std::uint32_t timeOfDay = 12'345'678;
    std::string layout;                                   // TFORM1; empty: none
    std::map<std::string, std::vector<FakeEntry>> folders;  // folder path -> entries
    std::size_t listBoxCapacity = 0;                      // 0: no limit
    bool copySucceeds = true;
    // Window creation the system refuses, with the message it gives.
    bool applicationWindowFails = false;
    bool formWindowFails = false;
    bool listBoxFails = false;
    std::string systemError;

    // --- what the test reads back -------------------------------------------------------
    Calls calls;  // "seed", "module", "arguments", "enter <dir>", ...
    std::string currentDir = "C:\\Windows";
    struct Launch {
        WindowHandle owner;
        std::string file, directory;
    };
    std::vector<Launch> launches;
    struct Copy {
        std::string source, destination;
    };
    std::vector<Copy> copies;
    struct Box {
        WindowHandle owner;
        std::string text, caption;
        unsigned flags;
    };
    std::vector<Box> boxes;
    int quitRequests = 0;
    std::map<WindowHandle, int> shown;  // window -> last show command
    WindowHandle applicationWindow = 0;
    std::vector<std::string> listLines;  // the one list box's lines, sorted as os.h says
    int listUpdatesOpen = 0;             // updates begun and not yet ended
    struct FormWindow {
        std::string className, caption;
        bool isMainWindow;
    };
    std::vector<FormWindow> formWindows;  // every form window created
    std::string listFontName;             // the font the list box was created with
    long listFontHeight = 0;

    // --- Os -----------------------------------------------------------------------------
    char pathSeparator() const override { return '\\'; }
    std::string_view folderDelimiters() const override { return "\\:"; }
    // The Windows backend's.
    std::string_view forbiddenNameCharacters() const override {
        return kWindowsForbiddenNameCharacters;
    }
    std::string moduleFileName() override {
        calls.emplace_back("module");
        return modulePath;
    }
    // Split as the Windows backend splits its command line.
    std::vector<std::string> arguments() override {
        calls.emplace_back("arguments");
        return splitCommandLine(commandText);
    }
    int startupShowCommand() override { return showCommand; }
    std::uint32_t timeOfDayMilliseconds() override {
        calls.emplace_back("seed");
        return timeOfDay;
    }
    std::string loadResource(std::string_view name) override {
        return name == "TFORM1" ? layout : std::string();
    }
    bool setCurrentDirectory(const std::string& path) override {
        calls.emplace_back("enter " + path);
        if (!folders.contains(path)) return false;
        currentDir = path;
        return true;
    }
    std::string currentDirectory() override { return currentDir; }
    void findFiles(const std::string& pattern, const FoundEntryVisitor& visit) override {
        calls.emplace_back("find " + pattern);
        for (const FakeEntry& entry : folders[currentDir]) {
            if (matchesWildcard(pattern, entry.name)) visit({entry.name, entry.attributes});
        }
    }
    bool copyFile(const std::string& source, const std::string& destination) override {
        calls.emplace_back("copy " + source);
        copies.push_back({source, destination});
        return copySucceeds;
    }
    bool shellOpen(WindowHandle owner, const std::string& file,
                   const std::string& directory) override {
        calls.emplace_back("open " + file);
        launches.push_back({owner, file, directory});
        return true;
    }
    WindowHandle createApplicationWindow() override {
        if (applicationWindowFails) return 0;
        applicationWindow = next_++;
        return applicationWindow;
    }
    void setWindowCaption(WindowHandle, std::string_view) override {}
    WindowHandle createFormWindow(WindowHandle, const FormWindowRequest& form) override {
        if (formWindowFails) return 0;
        formWindows.push_back(
            {std::string(form.className), std::string(form.caption), form.isMainWindow});
        return next_++;
    }
    WindowHandle createListBox(WindowHandle, const Bounds&, int,
                               const FontRequest& font) override {
        if (listBoxFails) return 0;
        listFontName = font.name;
        listFontHeight = font.height;
        return next_++;
    }
    std::string systemErrorText() override { return systemError; }
    bool listBoxAdd(WindowHandle, std::string_view line) override {
        if (listBoxCapacity != 0 && listLines.size() >= listBoxCapacity) return false;
        // Sorted as the backends' list boxes sort, so that a unit test cannot pass on an
        // order that no real list box has.
        listLines.emplace(std::upper_bound(listLines.begin(), listLines.end(), line, caselessLess),
                          line);
        return true;
    }
    void listBoxBeginUpdate(WindowHandle, std::size_t, std::size_t) override { ++listUpdatesOpen; }
    void listBoxEndUpdate(WindowHandle) override { --listUpdatesOpen; }
    void listBoxClear(WindowHandle) override { listLines.clear(); }
    int listBoxCount(WindowHandle) override { return static_cast<int>(listLines.size()); }
    std::string listBoxLine(WindowHandle, int index) override {
        return listLines.at(static_cast<std::size_t>(index));
    }
    void showWindow(WindowHandle window, int command) override { shown[window] = command; }
    void destroyWindow(WindowHandle) override {}
    void messageBox(WindowHandle owner, std::string_view text, std::string_view caption,
                    unsigned flags) override {
        calls.emplace_back("messageBox");
        boxes.push_back({owner, std::string(text), std::string(caption), flags});
    }
    void postQuit(int) override {
        calls.emplace_back("quit");
        ++quitRequests;
    }
    void runMessageLoop() override { calls.emplace_back("loop"); }

private:
    WindowHandle next_ = 100;
};

}  // namespace vantrelle::testing
