// The narrow interface between the program and its operating system: only the verbs this
// launcher needs. Nothing here knows about forms or the start-up job.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantrelle {

// An error raised where the system refuses an operation, by the OS layer and by the class
// library above it; its message is what the user sees in the error box.
class PlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opaque window handle of the backend; 0 is "no window".
using WindowHandle = std::uintptr_t;

// File attribute bits as the system's file search reports them.
enum FileAttribute : std::uint32_t {
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,
    kAttrSystem = 0x04,
    kAttrVolumeLabel = 0x08,
    kAttrDirectory = 0x10,
    kAttrArchive = 0x20,
};

// One entry of a folder as the system's search reports it. The name is the search's own and
// lasts only as long as the visit it is handed to: a caller keeps what it needs by copying.
struct FoundEntry {
    std::string_view name;      // bare name as the system reports it
    std::uint32_t attributes;   // FileAttribute bits
};
using FoundEntryVisitor = std::function<void(const FoundEntry& entry)>;

struct Bounds {
    int left, top, width, height;
};

// Show commands, with the values the Windows shell hands to a starting program.
enum ShowCommand : int {
    kShowHide = 0,
    kShowNormal = 1,
    kShowMaximized = 3,
    kShowMinNoActive = 7,
};

// What the system needs to make a form's window; the class library fills it from the form's
// stored layout and its own bookkeeping, so no backend knows a form of its own.
struct FormWindowRequest {
    std::string_view className;  // the window class the form's windows carry
    std::string_view caption;
    Bounds bounds;
    // The application's main window: closing it ends the program, minimizing it minimizes
    // the application.
    bool isMainWindow;
};

// A font by face name and height (negative: character height in pixels, as stored).
struct FontRequest {
    std::string_view name;
    long height;
};

constexpr unsigned kMessageBoxStopIcon = 0x10;  // OK button (0) with the stop icon

class Os {
public:
    virtual ~Os() = default;

    // --- paths --------------------------------------------------------------------------
    // Separator the backend puts between a folder and a name.
    virtual char pathSeparator() const = 0;
    // Characters after which a path's folder part ends.
    virtual std::string_view folderDelimiters() const = 0;
    // Characters that no name of a file in a folder holds on this system: its file calls read
    // them as part of a path (a separator, a drive's colon), or refuse every name that holds
    // one. A name holding one is never a file of the folder it is listed in.
    virtual std::string_view forbiddenNameCharacters() const = 0;

    // --- process ------------------------------------------------------------------------
    // Full path of the running executable, read whole however long it is. Throws
    // PlatformError when the system cannot tell it.
    virtual std::string moduleFileName() = 0;
    // The program's arguments, its name first: as the system hands them over where it hands
    // over a list, split from the command-line text with the system's rules where it hands
    // over a text.
    virtual std::vector<std::string> arguments() = 0;
    // The show command the process was started with.
    virtual int startupShowCommand() = 0;
    // Milliseconds since midnight, universal time (0 .. 86'399'999).
    virtual std::uint32_t timeOfDayMilliseconds() = 0;
    // The stored resource of that name (the window layout), empty if absent.
    virtual std::string loadResource(std::string_view name) = 0;

    // --- files --------------------------------------------------------------------------
    virtual bool setCurrentDirectory(const std::string& path) = 0;
    virtual std::string currentDirectory() = 0;
    // Visits every entry of the current directory whose name matches the pattern, in no
    // particular order (the system's own; callers sort what they keep). Entries are handed
    // over one at a time as the search finds them, so that a large folder is never held
    // twice over.
    // Pattern: one pattern, no ";" lists. "*" stands for any run of characters, "?" for
    // exactly one, and ASCII letter case is ignored; there are no escapes or bracket sets,
    // and a trailing ".*" also takes a name without a dot: matchesWildcard
    // (runtime/wildcard.h), which the POSIX backend and the fake use as it stands. The
    // Windows backend asks the system, whose search may admit a little more (a match through
    // a file's short alternate name, letter case beyond ASCII).
    // Reported: each entry's bare name exactly as the system reports it (no folder, not
    // trimmed, letter case kept) with its FileAttribute bits (on POSIX a name beginning with a
    // dot is hidden). Folders, hidden, system and volume-label entries are reported, and so are
    // names holding one of forbiddenNameCharacters() where the system lists such a name (Wine
    // lists Unix names unchanged, whatever they hold). Left out is only what is neither
    // a file nor a folder to the system (on POSIX a FIFO, socket, device, or a dangling or
    // looping link), so that nothing reported can block the copy.
    virtual void findFiles(const std::string& pattern, const FoundEntryVisitor& visit) = 0;
    // Copies the source over the destination, or to it where it does not exist yet; true
    // when the destination holds the source's bytes. Both are full paths, taken as they are:
    // the Windows backend hands the system their literal form (\\?\), so no name is read as a
    // device or trimmed of trailing dots and blanks. The rules are decided once, for both
    // backends, by decideCopy (platform/copy_decision.h), and carried out by one sequence,
    // copySplash (platform/splash_copy.h), over each backend's steps; they keep them so:
    //
    //   promise                              how
    //   only the pack is read                the source is read only where the file it is,
    //                                        links followed, lies inside its folder as that
    //                                        resolves (a lookup kept beneath the folder, or
    //                                        a location the system names that, opened again
    //                                        beneath the folder, is the same file on the
    //                                        same volume); a file with more names only where
    //                                        this account owns it
    //   the replace changes the content      a new file takes the destination's place only
    //   and nothing else                     with its owner, group, bits, access list and
    //                                        user.* attributes (on Windows: its owner and its
    //                                        DACL as the system shows it); else the source is
    //                                        written into the very file checked; else (a link,
    //                                        a second name, no working locks) it stays
    //   whole or not at all                  the new file is this run's own, made exclusively
    //                                        under a name nobody can foresee, and renamed over
    //                                        the destination; after a run that is not killed
    //                                        nothing else is left beside it, and a later run
    //                                        removes what a killed one left. The copy into
    //                                        the destination itself is not: a kill, or a read
    //                                        or write failing, while it writes can leave it
    //                                        part new, part old (the part past its old end,
    //                                        written first, is cut off again on a failure)
    //   only the room there is               nothing is written unless the source fits in the
    //                                        free space (plus the room the old destination
    //                                        takes when written into it) and under the
    //                                        file-size limit; room that cannot be told: no copy
    //   left as it is                        a link, FIFO or device at the destination; one
    //                                        read-only, hidden or system; one this process may
    //                                        not write
    //   a new destination                    what any new file in its folder gets, and writable
    //                                        by its owner whatever the umask (where it cannot
    //                                        be, none is made)
    virtual bool copyFile(const std::string& source, const std::string& destination) = 0;

    // --- shell --------------------------------------------------------------------------
    // Opens a program through the shell, with no parameters, the given working directory and
    // the normal show command; owner is the window that owns any report the shell makes.
    // False when nothing was started.
    virtual bool shellOpen(WindowHandle owner, const std::string& file,
                           const std::string& directory) = 0;

    // --- windows ------------------------------------------------------------------------
    // The verbs that create a window return 0 when the system refuses; systemErrorText()
    // then says why.
    // The hidden window that stands for the application and carries its taskbar button.
    virtual WindowHandle createApplicationWindow() = 0;
    virtual void setWindowCaption(WindowHandle window, std::string_view caption) = 0;
    // A top-level window owned by the application window; created hidden.
    virtual WindowHandle createFormWindow(WindowHandle owner, const FormWindowRequest& form) = 0;
    // A sorted list box, child of parent, showing its lines in the given font.
    virtual WindowHandle createListBox(WindowHandle parent, const Bounds& bounds, int itemHeight,
                                       const FontRequest& font) = 0;
    // The system's own message, as UTF-8 text, for the last call of this thread that failed.
    virtual std::string systemErrorText() = 0;
    // A list box keeps its lines sorted whatever order they are added in: ASCII letter case
    // ignored, the order of caselessLess (runtime/text.h) in the POSIX backend and the fake.
    // The Windows backend's is the system's sorted list box, which also ignores letter case
    // but may place punctuation and characters outside ASCII elsewhere. Lines are read back by
    // 0-based index in that order.
    // Adds a line in its sorted place; false when the list box refuses it.
    virtual bool listBoxAdd(WindowHandle listBox, std::string_view line) = 0;
    // Brackets adding many lines: the list box gets room for this many more lines of this
    // much text (UTF-8 bytes in all) up front, so that its storage does not grow a little at a
    // time, and holds back its drawing and scroll bar until the update ends.
    virtual void listBoxBeginUpdate(WindowHandle listBox, std::size_t lines,
                                    std::size_t textBytes) = 0;
    virtual void listBoxEndUpdate(WindowHandle listBox) = 0;
    virtual void listBoxClear(WindowHandle listBox) = 0;
    virtual int listBoxCount(WindowHandle listBox) = 0;
    virtual std::string listBoxLine(WindowHandle listBox, int index) = 0;
    virtual void showWindow(WindowHandle window, int showCommand) = 0;
    virtual void destroyWindow(WindowHandle window) = 0;
    virtual void messageBox(WindowHandle owner, std::string_view text, std::string_view caption,
                            unsigned flags) = 0;
    // Posts a quit message to this thread's queue.
    virtual void postQuit(int exitCode) = 0;
    // Takes and dispatches messages until a quit message arrives (or, without a display,
    // until the program is asked to close).
    virtual void runMessageLoop() = 0;
};

}  // namespace vantrelle
