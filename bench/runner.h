// Runs the programs under test one at a time and measures each run: the time from just before
// the program is spawned to the stand-in target's first line (the timestamp the target writes
// in its record), or, in runs of their own, the program's peak resident memory. Linux only:
// this is the native driver, which also drives the Windows programs through Wine.
#pragma once

#include "platform/posix/handles.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace vantrelle::bench {

namespace fs = std::filesystem;

struct Program {
    std::string label;
    std::vector<std::string> argv;  // argv[0] is a full path
};

struct RunResult {
    bool ok = false;
    std::string failure;     // why the run counts for nothing, when !ok
    double nanoseconds = 0;  // spawn to the target's first line, or to the program's exit
};

using vantrelle::FileDescriptor;

// How to find the target process after it wrote its record, so that a run ends only when the
// target has ended and the next run starts on a quiet machine.
enum class TargetKind {
    kNative,  // the record's pid is a Linux pid
    kWine,    // the record's pid is a Windows one: the Linux process is found by its name
};

// A game folder and the watch on it through which the target's record is seen to appear.
class GameFolder {
public:
    GameFolder(fs::path root, TargetKind kind);

    const fs::path& root() const { return root_; }
    fs::path record() const;
    TargetKind kind() const { return kind_; }
    int watch() const { return watch_.get(); }

private:
    fs::path root_;
    TargetKind kind_;
    FileDescriptor watch_;
};

class Runner {
public:
    // Output of the programs goes to log; guard bounds each wait (a hang, not a slow run);
    // peakTool is vantrelle_peak_memory.
    Runner(const fs::path& log, std::chrono::seconds guard, fs::path peakTool);

    // Starts the program in the folder (its working directory) and measures, against the
    // given host clock, the time until the target's recorded start. Waits for the program
    // and the target to end.
    RunResult timeTargetStart(const Program& program, const GameFolder& folder, clockid_t clock);

    // Runs the program in the folder through the peak tool, as timeTargetStart does, and
    // returns its peak resident memory in kB (the program, and the children it waited for);
    // -1 when the run failed.
    long peakKilobytes(const Program& program, const GameFolder& folder);

    // Runs a program to its end: the time from spawn to exit.
    RunResult timeToExit(const std::vector<std::string>& argv, const fs::path& directory);

    // A target started directly, for checking which clock the target's timestamps use: its
    // recorded timestamp, and readings of both candidate host clocks before and after.
    struct ClockProbe {
        bool ok = false;
        long long recorded = 0;
        long long monotonicBefore = 0, monotonicAfter = 0;
        long long rawBefore = 0, rawAfter = 0;
    };
    ClockProbe probeTargetClock(const Program& target, const GameFolder& folder);

private:
    struct Spawned {
        int pid = -1;
        std::string failure;
    };
    Spawned spawn(const std::vector<std::string>& argv, const fs::path& directory);
    // Waits for the spawned program to end (killing its process group at the guard).
    bool waitForExit(int pid, std::string& failure);
    bool waitForRecord(const GameFolder& folder, std::string& text);
    void waitForTargetEnd(const GameFolder& folder, const std::string& record);

    FileDescriptor log_;
    std::chrono::seconds guard_;
    fs::path peakTool_;
};

// Writes the file system's dirty data out (before a run; never timed).
void settleDisk(const fs::path& directory);

// Reads a clock in nanoseconds.
long long clockNanoseconds(clockid_t clock);

}  // namespace vantrelle::bench
