// The benchmark's driver: lays out game folders of several sizes, runs the floor (a C program
// that only starts the target), the launcher and the shell script a user would write instead,
// in turns, natively and the Windows build under Wine, and prints Markdown tables of what a run
// costs, how the cost grows with the splash folder, what the copy costs against cp and mv, and
// the sizes of the executables. Figures only: what they mean is for docs/benchmarks.md.
//
// Run it through scripts/bench, which builds everything and prepares Wine and the display.
#include "bench/fixture.h"
#include "bench/report.h"
#include "bench/runner.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>

namespace vantrelle::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The folder of 1 is the base that marginalCost and copyCost subtract, so it has to stay.
// measureNative lists its sizes itself and printGrowth names its columns, so a size added here
// also needs adding there.
constexpr std::size_t kFolderSizes[] = {1, 100, 10'000, 100'000};
// Zero works as a marker because no laid-out folder has a count of 0. folderLabel and folderName
// turn it into a text of its own.
constexpr std::size_t kLargeBitmap = 0;  // the folder of one 8 MB bitmap
// Has to be one of the measured sizes, since printRunCost prints nothing for a folder it cannot
// find.
constexpr std::size_t kHeadlineSize = 100;

// An empty path means the option was not given; parseOptions relies on that for its checks, and
// wine() for whether there is a Wine part at all.
struct Options {
    fs::path work, log;
    fs::path launcher, floor, stub, peakTool;         // native programs
    fs::path wine64, winLauncher, winFloor, winStub;  // empty: no Wine part
    std::vector<std::pair<std::string, fs::path>> executables;  // sizes to report
    int runs = 21;         // per program and folder, the small folders
    int bigRuns = 11;      // 100,000 bitmaps natively
    int wineRuns = 21;     // 1 and 100 bitmaps under Wine
    int wineBigRuns = 11;  // 10,000 and 100,000 bitmaps under Wine
    int guardSeconds = 120;
    int seriesBudgetSeconds = 60;  // a series stops adding rounds after this long
    bool keep = false;

    bool wine() const { return !wine64.empty(); }
};

// Exits with status 2, apart from the 1 that main returns for an exception. Because it does not
// return, parseOptions can call it in the middle of a check and carry on as if the check had
// passed.
[[noreturn]] void usage(const std::string& problem) {
    std::cerr
        << "vantrelle_bench: " << problem << "\n"
        << "usage: vantrelle_bench --work DIR --log FILE --launcher EXE --floor EXE\n"
           "         --stub EXE --peak-tool EXE [--wine64 WINE --win-launcher EXE\n"
           "         --win-floor EXE --win-stub EXE]\n"
           "         [--exe-size LABEL=FILE]... [--runs N] [--big-runs N]\n"
           "         [--wine-runs N] [--wine-big-runs N] [--guard SECONDS]\n"
           "         [--series-budget SECONDS] [--keep]\n";
    std::exit(2);
}

// Both maps lead from an option's name to the field it fills, so a new path or number needs one
// entry here and a line in the usage text. The pointers aim into the local options and are not
// used after the return.
Options parseOptions(int argc, char** argv) {
    Options options;
    const std::map<std::string, fs::path*> paths = {{"--work", &options.work},
                                                    {"--log", &options.log},
                                                    {"--launcher", &options.launcher},
                                                    {"--floor", &options.floor},
                                                    {"--stub", &options.stub},
                                                    {"--peak-tool", &options.peakTool},
                                                    {"--wine64", &options.wine64},
                                                    {"--win-launcher", &options.winLauncher},
                                                    {"--win-floor", &options.winFloor},
                                                    {"--win-stub", &options.winStub}};
    // Numbers go through std::stoi and are raised to at least 1, so "--runs 0" means one run. A
    // value without digits throws, which main reports with status 1.
    const std::map<std::string, int*> numbers = {
        {"--runs", &options.runs},          {"--big-runs", &options.bigRuns},
        {"--wine-runs", &options.wineRuns}, {"--wine-big-runs", &options.wineBigRuns},
        {"--guard", &options.guardSeconds}, {"--series-budget", &options.seriesBudgetSeconds}};
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Handled ahead of the check for a following value, because this is the option that takes
        // none.
        if (option == "--keep") {
            options.keep = true;
            continue;
        }
        if (i + 1 >= argc) usage(option + " needs a value");
        const std::string value = argv[++i];
        // Paths are made absolute against the directory the driver was started in, so they still
        // hold for a program that runs in a game folder.
        if (const auto path = paths.find(option); path != paths.end()) {
            *path->second = fs::absolute(value);
        } else if (const auto number = numbers.find(option); number != numbers.end()) {
            *number->second = std::max(1, std::stoi(value));
        } else if (option == "--exe-size") {
            // Splits at the first equals sign: "launcher=out/a=b" gives the label "launcher" and
            // the file "out/a=b".
            const std::size_t equals = value.find('=');
            if (equals == std::string::npos) usage("--exe-size takes LABEL=FILE");
            options.executables.emplace_back(value.substr(0, equals), value.substr(equals + 1));
        } else {
            usage("unknown option " + option);
        }
    }
    // These names are looked up with at(), so each must also be a key of the paths map, or the
    // lookup throws.
    for (const char* required :
         {"--work", "--log", "--launcher", "--floor", "--stub", "--peak-tool"}) {
        if (paths.at(required)->empty()) usage(std::string(required) + " is required");
    }
    // The Wine part hangs on --wine64 alone. Given that, buildFixtures copies all three Windows
    // programs into each Wine folder, so none may be left out.
    if (options.wine() && (options.winLauncher.empty() || options.winFloor.empty() ||
                           options.winStub.empty())) {
        usage("--wine64 needs --win-launcher, --win-floor and --win-stub");
    }
    return options;
}

// Progress on standard error, with the seconds since the driver started.
void progress(const std::string& text) {
    // Set at the first call, so the first line shows about 0.0 s, and the clearing of an old work
    // folder before it is not counted.
    static const auto start = Clock::now();
    const auto seconds = std::chrono::duration<double>(Clock::now() - start).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%6.1f s] ", seconds);
    std::cerr << "bench: " << stamp << text << std::endl;
}

std::string folderLabel(std::size_t bitmaps) {
    if (bitmaps == kLargeBitmap) return "1 × 8 MB";
    return formatCount(bitmaps) + " × 1 KB";
}

// Gives names such as native-100, native-8MB and wine-1. buildFixtures creates folders under these
// names and the measuring functions find them again the same way, so both must keep using this
// function.
std::string folderName(const std::string& build, std::size_t bitmaps) {
    return build + "-" + (bitmaps == kLargeBitmap ? std::string("8MB") : std::to_string(bitmaps));
}

// --- runs -------------------------------------------------------------------------------

// The programs compared in every folder, in this order.
enum ProgramIndex : std::size_t { kFloor, kLauncher, kScript, kProgramCount };
// Indexed by ProgramIndex, so the order here has to follow the enum.
constexpr const char* kProgramLabels[kProgramCount] = {
    "floor: C, only starts the target", "launcher", "shell script: find | shuf, cp, &"};

// Samples and a failure can both be present: a program that fails in a later round keeps the times
// it had already recorded.
struct ProgramSeries {
    std::vector<double> nanoseconds;
    long peakKilobytes = -1;  // -1: not measured
    std::string failure;
    Summary summary() const { return summarize(nanoseconds); }
};

struct FolderSeries {
    std::size_t bitmaps = 0;
    int warmUpRounds = 0;
    ProgramSeries programs[kProgramCount];
    // True as soon as one program has a sample, so a single program in a measured folder may still
    // have none. Callers check that program's samples before they use its median.
    bool measured() const {
        return std::ranges::any_of(
            programs, [](const ProgramSeries& program) { return !program.nanoseconds.empty(); });
    }
    double median(ProgramIndex index) const { return programs[index].summary().median; }
};

// Runs the three programs in turns, so that anything that drifts during the series touches
// each of them alike. Stops adding rounds once the budget is spent.
FolderSeries runFolder(Runner& runner, const GameFolder& folder,
                       const Program (&programs)[kProgramCount], std::size_t bitmaps, int runs,
                       clockid_t clock, int budgetSeconds) {
    FolderSeries series;
    series.bitmaps = bitmaps;
    // The run count decides this, not the folder: 21 runs make 22 rounds with the first one
    // dropped, while 5 runs make 5 rounds that all count.
    series.warmUpRounds = runs >= 10 ? 1 : 0;  // small folders: caches warm before counting
    const auto start = Clock::now();
    for (int round = 0; round < series.warmUpRounds + runs; ++round) {
        for (std::size_t p = 0; p < kProgramCount; ++p) {
            ProgramSeries& program = series.programs[p];
            // A program that has failed once sits out the remaining rounds, while the others go
            // on.
            if (!program.failure.empty()) continue;
            const RunResult result = runner.timeTargetStart(programs[p], folder, clock);
            if (!result.ok) {
                program.failure = result.failure;
                progress(programs[p].label + " in " + folder.root().string() + ": " +
                         result.failure);
                continue;
            }
            if (round >= series.warmUpRounds) program.nanoseconds.push_back(result.nanoseconds);
        }
        // Checked only after a whole counted round, so the programs still running have equally
        // many samples, and at least one counted round takes place however small the budget. The
        // warm-up uses up budget too: with rounds of 11 s and a budget of 60 s, the check first
        // passes at 66 s, after the warm-up and five counted rounds.
        if (round >= series.warmUpRounds &&
            Clock::now() - start > std::chrono::seconds(budgetSeconds)) {
            break;
        }
    }
    // Memory in a run of its own: measuring it takes a process in between.
    for (std::size_t p = 0; p < kProgramCount; ++p) {
        ProgramSeries& program = series.programs[p];
        // A failed program is not started again and keeps -1, which the tables show as a dash.
        if (program.failure.empty())
            program.peakKilobytes = runner.peakKilobytes(programs[p], folder);
    }
    return series;
}

// --- the report -------------------------------------------------------------------------

struct Build {
    // Starts the row labels in printGrowth. The directory names do not come from here but from the
    // literals handed to folderName.
    std::string name;  // "native" or "wine"
    std::string title;
    std::vector<FolderSeries> folders;

    // Gives null both for a size that was not run and for one where no program produced a sample,
    // so callers need a single check. The pointer leads into the vector and lasts only while
    // folders is left unchanged.
    const FolderSeries* folder(std::size_t bitmaps) const {
        for (const FolderSeries& series : folders) {
            if (series.bitmaps == bitmaps && series.measured()) return &series;
        }
        return nullptr;
    }
};

std::string peakOf(const ProgramSeries& program) {
    return program.peakKilobytes < 0 ? "–" : formatKilobytes(program.peakKilobytes);
}

// Divides one median by the other rather than pairing up rounds: medians of 12 ms and 4 ms give 3.
// Without samples on either side there is a dash instead of a division.
std::string ratioOf(const FolderSeries& series, ProgramIndex top, ProgramIndex bottom) {
    const ProgramSeries& a = series.programs[top];
    const ProgramSeries& b = series.programs[bottom];
    if (a.nanoseconds.empty() || b.nanoseconds.empty()) return "–";
    return formatRatio(series.median(top) / series.median(bottom));
}

// Samples win over a failure: a program that broke off after some counted rounds still shows the
// spread of those, and "failed" appears only when there are none.
std::string cellOf(const ProgramSeries& program) {
    if (program.nanoseconds.empty()) return program.failure.empty() ? "–" : "failed";
    return formatSpread(program.summary());
}

void printRunCost(std::ostream& out, const Build& build) {
    const FolderSeries* series = build.folder(kHeadlineSize);
    if (series == nullptr) return;
    // The floor's sample count stands for all three programs, as they share the rounds; the counts
    // differ only when one of them failed on the way.
    out << "**" << build.title << "**, " << folderLabel(kHeadlineSize) << " bitmaps, "
        << series->programs[kFloor].nanoseconds.size() << " runs of each, interleaved, "
        << (series->warmUpRounds > 0 ? "after a warm-up round" : "without a warm-up round")
        << ":\n\n";
    Table table({"program", "median", "p10", "p90", "min", "max", "÷ floor", "÷ shell script",
                 "peak memory"});
    for (std::size_t p = 0; p < kProgramCount; ++p) {
        const ProgramSeries& program = series->programs[p];
        const Summary s = program.summary();
        // Without samples there are no figures to format, so the reason goes in the median column
        // and empty cells fill the row up to the nine columns of the header.
        if (s.runs == 0) {
            table.add({kProgramLabels[p],
                       program.failure.empty() ? "–" : "failed: " + program.failure, "", "", "", "",
                       "", "", ""});
            continue;
        }
        // The floor row is divided by itself in one ratio column and the script row in the other,
        // so both show a ratio of 1 there.
        table.add({kProgramLabels[p], formatDuration(s.median), formatDuration(s.p10),
                   formatDuration(s.p90), formatDuration(s.min), formatDuration(s.max),
                   ratioOf(*series, static_cast<ProgramIndex>(p), kFloor),
                   ratioOf(*series, static_cast<ProgramIndex>(p), kScript), peakOf(program)});
    }
    table.print(out);
}

void printScale(std::ostream& out, const Build& build) {
    out << "**" << build.title << "**: median (p10–p90) from spawn to the target's first line.\n\n";
    Table table({"splash folder", "runs", "floor", "launcher", "shell script", "launcher ÷ floor",
                 "script ÷ floor", "launcher ÷ script", "peak memory: floor / launcher / script"});
    // Goes through whatever was measured, in measuring order, so the native table also has a row
    // for the 8 MB bitmap, while the Wine one has none.
    for (const FolderSeries& series : build.folders) {
        if (!series.measured()) continue;
        // The runs column is the launcher's sample count.
        table.add({folderLabel(series.bitmaps),
                   std::to_string(series.programs[kLauncher].nanoseconds.size()),
                   cellOf(series.programs[kFloor]), cellOf(series.programs[kLauncher]),
                   cellOf(series.programs[kScript]), ratioOf(series, kLauncher, kFloor),
                   ratioOf(series, kScript, kFloor), ratioOf(series, kLauncher, kScript),
                   peakOf(series.programs[kFloor]) + " / " + peakOf(series.programs[kLauncher]) +
                       " / " + peakOf(series.programs[kScript])});
    }
    table.print(out);
}

// What one more bitmap costs, from the medians: (t(n) - t(1)) / (n - 1).
std::optional<double> marginalCost(const Build& build, ProgramIndex program, std::size_t bitmaps) {
    // Callers must pass more than 1 bitmap: with 1 the division is by zero, and with 0 the
    // unsigned subtraction wraps around.
    const FolderSeries* one = build.folder(1);
    const FolderSeries* many = build.folder(bitmaps);
    if (one == nullptr || many == nullptr) return std::nullopt;
    if (one->programs[program].nanoseconds.empty() || many->programs[program].nanoseconds.empty()) {
        return std::nullopt;
    }
    // Subtracting the 1-bitmap run removes the fixed cost of starting up. With 2 ms for 1 bitmap
    // and 3.98 ms for 100, that is 1.98 ms over 99 bitmaps, or 20 µs each.
    return (many->median(program) - one->median(program)) / static_cast<double>(bitmaps - 1);
}

void printGrowth(std::ostream& out, const std::vector<const Build*>& builds) {
    out << "Cost of one more bitmap, from the medians above: (t(n) − t(1)) / (n − 1).\n\n";
    Table table({"program", "at 100", "at 10,000", "at 100,000", "100,000 vs 10,000"});
    for (const Build* build : builds) {
        // The floor gets no row, since it only starts the target.
        for (const ProgramIndex program : {kLauncher, kScript}) {
            std::vector<std::string> row = {build->name + " " +
                                            (program == kLauncher ? "launcher" : "shell script")};
            for (const std::size_t bitmaps :
                 {std::size_t{100}, std::size_t{10'000}, std::size_t{100'000}}) {
                const auto cost = marginalCost(*build, program, bitmaps);
                // Below the runs' spread the difference of medians can come out negative.
                row.push_back(!cost       ? "–"
                              : *cost < 0 ? "≈ 0 (within the spread)"
                                          : formatDuration(*cost));
            }
            // The ratio needs a positive cost at 10,000. A zero there would divide by zero and a
            // negative one, which is noise, would turn the sign. Costs of 20 µs and 25 µs give
            // 1.25, the n log n case explained below the table.
            const auto at10k = marginalCost(*build, program, 10'000);
            const auto at100k = marginalCost(*build, program, 100'000);
            row.push_back(at10k && at100k && *at10k > 0 ? formatRatio(*at100k / *at10k) : "–");
            table.add(row);
        }
    }
    table.print(out);
    out << "A constant cost per bitmap is linear growth; n log n makes the 100,000 column 1.25x "
           "the 10,000 one (log 100,000 / log 10,000); a quadratic step makes it 10x.\n\n";
}

// The same safe replace done by hand: cp to a new name beside the splash, mv over it.
struct CopyResults {
    ProgramSeries cpLarge, cpSmall;
    unsigned long long largeBytes = 0;
};

// The copy's own cost in a series: the 8 MB folder's median less the 1-bitmap folder's.
std::optional<double> copyCost(const Build& build, ProgramIndex program) {
    // Both folders hold exactly one bitmap, so finding and picking it cancels out along with the
    // process start, and what remains is the extra bytes. Medians of 14 ms and 2 ms leave 12 ms
    // for the copy.
    const FolderSeries* large = build.folder(kLargeBitmap);
    const FolderSeries* small = build.folder(1);
    if (large == nullptr || small == nullptr || large->programs[program].nanoseconds.empty() ||
        small->programs[program].nanoseconds.empty()) {
        return std::nullopt;
    }
    return large->median(program) - small->median(program);
}

// The same subtraction for cp and mv, which takes out the start of the shell and of the two tools.
std::optional<double> cpCost(const CopyResults& copy) {
    if (copy.cpLarge.nanoseconds.empty() || copy.cpSmall.nanoseconds.empty()) return std::nullopt;
    return copy.cpLarge.summary().median - copy.cpSmall.summary().median;
}

void printCopy(std::ostream& out, const Build& native, const CopyResults& copy) {
    const auto bytes = static_cast<double>(copy.largeBytes);
    // A cost that could not be measured turns both the cost and the throughput into dashes, so the
    // row keeps its four cells. Throughput uses the full size of the large file; the 1014 bytes of
    // the small one that were subtracted hardly matter beside 8 MB.
    const auto row = [&](const std::string& what, std::optional<double> nanoseconds,
                         const std::string& how) {
        return std::vector<std::string>{what, nanoseconds ? formatDuration(*nanoseconds) : "–",
                                        nanoseconds ? formatThroughput(bytes, *nanoseconds) : "–",
                                        how};
    };
    out << "The " << formatFileSize(copy.largeBytes)
        << " bitmap over an 8 MB Uires/dlgsplash.bmp, with the disk settled (synced) before "
           "each run. Whole runs: each cost is a difference of medians, so that the process start "
           "cancels out:\n\n";
    Table runs({"copy", "cost", "throughput", "measured as"});
    runs.add(row("launcher", copyCost(native, kLauncher),
                 "launcher run, 8 MB folder − 1 × 1 KB folder"));
    runs.add(row("shell script (cp)", copyCost(native, kScript),
                 "script run, 8 MB folder − 1 × 1 KB folder"));
    runs.add(row("cp to a new name, mv over the splash", cpCost(copy),
                 "`cp` + `mv` 8 MB − the same 1 KB, spawn to exit, " +
                     std::to_string(copy.cpLarge.nanoseconds.size()) + " runs each"));
    runs.print(out);
}

void printExecutables(std::ostream& out, const Options& options) {
    Table table({"executable", "file", "size"});
    for (const auto& [label, file] : options.executables) {
        std::error_code error;
        // The overload with an error code does not throw, so a file that is not there becomes a
        // "missing" row instead of ending the report.
        const auto size = fs::file_size(file, error);
        table.add({label, "`" + fs::relative(file, fs::current_path()).string() + "`",
                   error ? "missing" : formatFileSize(size)});
    }
    table.print(out);
}

// --- setup ------------------------------------------------------------------------------

struct ClockChoice {
    bool ok = false;
    clockid_t clock = CLOCK_MONOTONIC;
    // Holds the paragraph for the report when ok is true, and otherwise the reason why no clock
    // was chosen.
    std::string note;
};

// The stand-in target stamps its start with the system's performance counter, which under
// Wine is read from a host clock. Which one is checked here rather than assumed: the stamp of
// a target started directly must fall between readings of that clock taken before the start
// and after the record appeared.
ClockChoice chooseWineClock(Runner& runner, const GameFolder& folder, const Program& target) {
    ClockChoice choice;
    // Both clocks start as candidates, and a single stamp outside a clock's readings rules that
    // clock out for good.
    bool raw = true;
    bool monotonic = true;
    long long offset = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Runner::ClockProbe probe = runner.probeTargetClock(target, folder);
        if (!probe.ok) {
            choice.note = "the stand-in target did not start under Wine";
            return choice;
        }
        // For example, with raw readings of 500 and 700, monotonic readings of 900 and 1100 and a
        // stamp of 620, the raw clock stays and the monotonic one drops out.
        raw = raw && probe.rawBefore <= probe.recorded && probe.recorded <= probe.rawAfter;
        monotonic = monotonic && probe.monotonicBefore <= probe.recorded &&
                    probe.recorded <= probe.monotonicAfter;
        // Each attempt overwrites this, so the note gives the difference seen in the last one, 400
        // in the example above.
        offset = probe.monotonicAfter - probe.rawAfter;
    }
    std::ostringstream note;
    note << "The Windows stand-in target stamps its start with QueryPerformanceCounter. Three "
            "direct starts under Wine put the stamp between readings of the host's ";
    // The raw clock is taken only when the monotonic one is ruled out. If both fit all three
    // starts, the choice falls to CLOCK_MONOTONIC, which the native runs use as well.
    if (raw && !monotonic) {
        choice.clock = CLOCK_MONOTONIC_RAW;
        note << "CLOCK_MONOTONIC_RAW";
    } else if (monotonic) {
        choice.clock = CLOCK_MONOTONIC;
        note << "CLOCK_MONOTONIC";
    } else {
        // Returns with ok still false, and the half-written text in the stream is dropped.
        choice.note = "the target's stamps under Wine match no host clock";
        return choice;
    }
    note << " taken before the start and after the record appeared, so the Wine runs are "
            "timed with that clock (CLOCK_MONOTONIC differs from CLOCK_MONOTONIC_RAW by "
         << formatDuration(static_cast<double>(std::llabs(offset))) << " on this machine).";
    choice.ok = true;
    choice.note = note.str();
    return choice;
}

// The order matters: the bitmaps are written first, then the native game folders around them, and
// last the Wine folders, whose splash folders are links to the native ones.
void buildFixtures(const Options& options) {
    for (const std::size_t bitmaps : kFolderSizes) {
        const fs::path root = options.work / folderName("native", bitmaps);
        writeSmallBitmaps(root / kSplashFolder, bitmaps);
    }
    writeLargeBitmap(options.work / folderName("native", kLargeBitmap) / kSplashFolder);

    // Filled by position: each program's path is followed by the name it gets in the game folder,
    // and the target by the command the script starts it with. programsIn builds its command lines
    // from the same names, so a change here has to be made there too.
    FolderPrograms native{options.launcher,  "vantrelle",  options.floor,
                          "vantrelle_floor", options.stub, "./FS9.exe"};
    std::vector<std::size_t> all(std::begin(kFolderSizes), std::end(kFolderSizes));
    all.push_back(kLargeBitmap);
    for (const std::size_t bitmaps : all) {
        const fs::path root = options.work / folderName("native", bitmaps);
        layOutGameFolder(root, root / kSplashFolder, native);
    }
    // Without --wine64 the Windows paths may be empty, and copying from them would throw.
    if (!options.wine()) return;
    // The Windows build gets folders of its own (its target is a Windows program) that share
    // the native folders' bitmaps.
    FolderPrograms windows{options.winLauncher, "Vantrelle.exe",
                           options.winFloor,    "vantrelle_floor.exe",
                           options.winStub,     options.wine64.string() + " FS9.exe"};
    // No Wine folder is made for the 8 MB bitmap, which is why the copy is measured natively only.
    for (const std::size_t bitmaps : kFolderSizes) {
        layOutGameFolder(options.work / folderName("wine", bitmaps),
                         options.work / folderName("native", bitmaps) / kSplashFolder, windows);
    }
}

// The three programs as they are started in a game folder; the Windows ones through wine64.
void programsIn(const fs::path& root, const Options& options, bool windows,
                Program (&programs)[kProgramCount]) {
    // Stays empty for the native build, so there a command line is just the program's path; for
    // Windows, wine64 comes first.
    std::vector<std::string> prefix;
    if (windows) prefix.push_back(options.wine64.string());
    const auto with = [&prefix](const fs::path& program) {
        std::vector<std::string> argv = prefix;
        argv.push_back(program.string());
        return argv;
    };
    programs[kFloor] = {kProgramLabels[kFloor],
                        with(root / (windows ? "vantrelle_floor.exe" : "vantrelle_floor"))};
    programs[kLauncher] = {kProgramLabels[kLauncher],
                           with(root / (windows ? "Vantrelle.exe" : "vantrelle"))};
    // The script gets no wine64 in front even for the Windows build: the host's shell runs it, and
    // the script itself starts the target through wine64.
    programs[kScript] = {kProgramLabels[kScript], {(root / kScriptName).string()}};
}

Build measureNative(const Options& options, Runner& runner) {
    Build native{"native", "Native build", {}};
    for (const std::size_t bitmaps : {std::size_t{1}, std::size_t{100}, std::size_t{10'000},
                                      std::size_t{100'000}, kLargeBitmap}) {
        const fs::path root = options.work / folderName("native", bitmaps);
        GameFolder folder(root, TargetKind::kNative);
        Program programs[kProgramCount];
        programsIn(root, options, false, programs);
        // By default 1, 100 and 10,000 bitmaps get 21 runs and 100,000 get 11. The 8 MB folder
        // counts as 0 here and so gets 21.
        const int runs = bitmaps >= 100'000 ? options.bigRuns : options.runs;
        progress("native, " + folderLabel(bitmaps) + ": up to " + std::to_string(runs) + " runs");
        native.folders.push_back(runFolder(runner, folder, programs, bitmaps, runs, CLOCK_MONOTONIC,
                                           options.seriesBudgetSeconds));
    }
    return native;
}

// The first bitmap in a splash folder.
fs::path firstBitmap(const fs::path& folder) {
    // Directory order is unspecified, but measureCopy asks only for folders with a single bitmap,
    // and the extension test passes over the readme.txt beside it.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() == ".bmp") return entry.path();
    }
    throw std::runtime_error("no bitmap in " + folder.string());
}

CopyResults measureCopy(const Options& options, Runner& runner) {
    progress("native copy: cp to a new name and mv over the splash");
    CopyResults copy;
    const fs::path large = options.work / folderName("native", kLargeBitmap);
    const fs::path small = options.work / folderName("native", 1);
    const fs::path largeSource = firstBitmap(large / kSplashFolder);
    const fs::path smallSource = firstBitmap(small / kSplashFolder);
    copy.largeBytes = fs::file_size(largeSource);
    // The new file lies in the same directory as the splash, so mv is a plain rename, and the &&
    // keeps a failed cp from replacing the splash. The Uires paths are relative, so the command
    // has to run in the game folder.
    const std::string script =
        "cp -- \"$1\" Uires/.dlgsplash.bmp.new && mv -f Uires/.dlgsplash.bmp.new "
        "Uires/dlgsplash.bmp";
    const auto replace = [&script](const fs::path& source) -> std::vector<std::string> {
        // The "sh" after the script fills $0 and the source becomes $1, so its path needs no
        // quoting inside the script text.
        return {"/bin/sh", "-c", script, "sh", source.string()};
    };
    // One round more than the runs asked for, so 21 runs make 22 rounds. Large and small take
    // turns, so that drift touches both alike; no time budget applies here.
    for (int round = 0; round < 1 + options.runs; ++round) {
        const RunResult cpLarge = runner.timeToExit(replace(largeSource), large);
        const RunResult cpSmall = runner.timeToExit(replace(smallSource), small);
        if (round == 0) continue;  // warm-up
        // A failed run is merely left out, so the two series can differ in length; cpCost compares
        // medians and does not need pairs.
        if (cpLarge.ok) copy.cpLarge.nanoseconds.push_back(cpLarge.nanoseconds);
        if (cpSmall.ok) copy.cpSmall.nanoseconds.push_back(cpSmall.nanoseconds);
    }
    return copy;
}

// The Windows build under Wine; nothing when the target's clock cannot be matched.
std::optional<Build> measureWine(const Options& options, Runner& runner, ClockChoice& clock) {
    progress("Wine: warming the prefix and checking the target's clock");
    {
        // The inner block ends this GameFolder before the loop below opens another one on the same
        // directory.
        const fs::path first = options.work / folderName("wine", 1);
        GameFolder folder(first, TargetKind::kWine);
        // Handed back through the reference, so that run can print the note even when this
        // function returns nothing.
        clock = chooseWineClock(
            runner, folder, {"target", {options.wine64.string(), (first / kTargetName).string()}});
    }
    if (!clock.ok) {
        progress("Wine: " + clock.note);
        return std::nullopt;
    }
    Build wine{"Wine", "Windows build (win64) under Wine", {}};
    for (const std::size_t bitmaps : kFolderSizes) {
        const fs::path root = options.work / folderName("wine", bitmaps);
        GameFolder folder(root, TargetKind::kWine);
        Program programs[kProgramCount];
        programsIn(root, options, true, programs);
        // The lower run count starts at 10,000 bitmaps here, against 100,000 natively: by default
        // that folder gets 11 runs under Wine and 21 in the native build.
        const int runs = bitmaps >= 10'000 ? options.wineBigRuns : options.wineRuns;
        progress("Wine, " + folderLabel(bitmaps) + ": up to " + std::to_string(runs) + " runs");
        wine.folders.push_back(runFolder(runner, folder, programs, bitmaps, runs, clock.clock,
                                         options.seriesBudgetSeconds));
    }
    return wine;
}

int run(const Options& options) {
    // Targets are started detached; as their subreaper this process can wait for each to end
    // before the next run begins.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // Deletes everything under the work folder, so --work must name a directory that holds nothing
    // else. Starting empty is also required by the layout, as creating the splash folder links
    // fails where one already exists.
    fs::remove_all(options.work);
    fs::create_directories(options.work);
    progress("laying out game folders in " + options.work.string());
    buildFixtures(options);

    Runner runner(options.log, std::chrono::seconds(options.guardSeconds), options.peakTool);
    const Build native = measureNative(options, runner);
    const CopyResults copy = measureCopy(options, runner);
    ClockChoice wineClock;
    const std::optional<Build> wine =
        options.wine() ? measureWine(options, runner, wineClock) : std::nullopt;

    // The report begins only after all measuring is done, so an exception during the runs leaves
    // no half-written tables here. Progress goes to standard error and does not mix with the
    // Markdown.
    std::ostream& out = std::cout;
    std::vector<const Build*> builds = {&native};
    // The list holds pointers to the two local builds, which live until run returns.
    if (wine) builds.push_back(&*wine);

    out << "### What a run costs\n\n"
           "Wall time from just before the program is spawned to the first line of the stand-in "
           "target (the start time it records), in the same game folder.\n\n";
    for (const Build* build : builds)
        printRunCost(out, *build);
    // Printed whenever Wine was asked for: beside the Wine tables it explains the clock, and
    // without them it says why they are absent.
    if (options.wine()) out << wineClock.note << "\n\n";

    out << "### Scale\n\n";
    for (const Build* build : builds)
        printScale(out, *build);
    printGrowth(out, builds);

    out << "### Copy\n\n";
    printCopy(out, native, copy);

    out << "### Executables\n\n";
    printExecutables(out, options);

    // An exception on the way skips this step, so the work folder then stays behind even without
    // --keep.
    if (!options.keep) {
        progress("removing " + options.work.string());
        fs::remove_all(options.work);
    }
    // A program that failed to run shows up in the tables and does not change the exit status.
    return 0;
}

}  // namespace
}  // namespace vantrelle::bench

// Exceptions from reading the options and from the run both end here with status 1, while wrong
// usage has already left with 2.
int main(int argc, char** argv) {
    try {
        return vantrelle::bench::run(vantrelle::bench::parseOptions(argc, argv));
    } catch (const std::exception& error) {
        std::cerr << "vantrelle_bench: " << error.what() << std::endl;
        return 1;
    }
}
