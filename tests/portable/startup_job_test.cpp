// The whole program against the fake OS: the start-up job's order, the edition, the splash
// swap and the error report. The class library's own behaviour is in classlib_test.cpp.
#include "launcher/FrmMain.h"
#include "runtime/random.h"
#include "tests/support/splash_cases.h"
#include "tests/portable/program_on_fake_os.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vantrelle {
namespace {

using testing::Calls;
using testing::FakeEntry;
using testing::fakeFile;
constexpr const char* kFolder = "C:\\Games\\Sim\\";
constexpr const char* kSplash = "C:\\Games\\Sim\\SplashScreens";

class StartupJobTest : public testing::ProgramOnFakeOs {
protected:
    // The calls from the job's first step on (the loop follows the job).
    Calls jobCalls() const {
        Calls calls = os.calls;
        calls.erase(calls.begin(), std::find(calls.begin(), calls.end(), "seed"));
        return calls;
    }

    // The index the generator draws for the fake's time of day and a list of count names.
    std::uint32_t expectedPick(std::uint32_t count) const {
        RandomGenerator generator;
        generator.seed(os.timeOfDay);
        return generator.below(count);
    }
};

TEST_F(StartupJobTest, SeedsListsCopiesOpensTheTargetAndAsksToEnd) {
    os.folders[kSplash] = {fakeFile("b.bmp"), fakeFile("a.bmp"), fakeFile("c.bmp")};
    EXPECT_EQ(run(), 0);

    const std::string picked = std::string(1, static_cast<char>('a' + expectedPick(3))) + ".bmp";
    EXPECT_EQ(jobCalls(), (Calls{"seed", "module", "arguments", std::string("enter ") + kSplash,
                                 "find *.bmp", "copy " + std::string(kSplash) + "\\" + picked,
                                 "open C:\\Games\\Sim\\FS9.exe", "quit", "loop"}));
    ASSERT_EQ(os.copies.size(), 1U);
    EXPECT_EQ(os.copies[0].destination, "C:\\Games\\Sim\\Uires\\dlgsplash.bmp");
    ASSERT_EQ(os.launches.size(), 1U);
    EXPECT_EQ(os.launches[0].owner, os.applicationWindow);
    EXPECT_EQ(os.launches[0].directory, kFolder);
    EXPECT_TRUE(os.boxes.empty());
    EXPECT_EQ(os.currentDir, kSplash);
}

TEST_F(StartupJobTest, SwitchSelectsTheSecondEditionByItsFullPath) {
    struct Case {
        const char* commandLine;
        const char* target;
    };
    const Case kCases[] = {
        {R"("C:\Games\Sim\Vantrelle.exe")", "C:\\Games\\Sim\\FS9.exe"},
        {R"("C:\Games\Sim\Vantrelle.exe" -fS2002)", "C:\\Games\\Sim\\FS2002"},
        {R"(Vantrelle "-FS2002")", "C:\\Games\\Sim\\FS2002"},
        {R"(Vantrelle /FS2002)", "C:\\Games\\Sim\\FS9.exe"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.commandLine);
        os.launches.clear();
        os.commandText = c.commandLine;
        run();
        ASSERT_EQ(os.launches.size(), 1U);
        EXPECT_EQ(os.launches[0].file, c.target);
        EXPECT_EQ(os.launches[0].directory, kFolder);
    }
}

TEST_F(StartupJobTest, FolderComesFromTheModulePathNotTheCommandLine) {
    os.modulePath = "D:\\Other Place\\Sim\\Vantrelle.exe";
    os.commandText = R"("C:\Elsewhere\Vantrelle.exe")";
    run();
    ASSERT_EQ(os.launches.size(), 1U);
    EXPECT_EQ(os.launches[0].file, "D:\\Other Place\\Sim\\FS9.exe");
    EXPECT_EQ(os.launches[0].directory, "D:\\Other Place\\Sim\\");
    const auto scan = std::find(os.calls.begin(), os.calls.end(), "arguments");
    ASSERT_NE(scan, os.calls.end());
    EXPECT_EQ(*(scan + 1), "enter D:\\Other Place\\Sim\\SplashScreens");
}

TEST_F(StartupJobTest, NoBitmapsMeansNoDrawAndNoCopyButTheTargetStarts) {
    // A missing folder, an empty one, and one whose entries are all skipped.
    const std::vector<std::vector<FakeEntry>> kFolders = {
        {},
        {fakeFile("readme.txt"), fakeFile("x.bmp", kAttrHidden), fakeFile("y.bmp", kAttrSystem),
         fakeFile("z.bmp", kAttrDirectory), fakeFile("v.bmp", kAttrVolumeLabel)},
    };
    run();  // missing
    for (const auto& entries : kFolders) {
        os.folders[kSplash] = entries;
        run();
    }
    EXPECT_TRUE(os.copies.empty());
    EXPECT_EQ(os.launches.size(), 3U);
    EXPECT_EQ(os.quitRequests, 3);

    // Nothing was drawn: the generator's next draw is the first one after the seed.
    EXPECT_EQ(runtimeRandom().below(1000), expectedPick(1000));
}

TEST_F(StartupJobTest, ListsReadOnlyAndArchivedBitmapsSortedAsTheListBoxSorts) {
    os.folders[kSplash] = {fakeFile("Zeta.bmp"), fakeFile("B.BMP"),
                           fakeFile("a b.c.bmp", kAttrReadOnly), fakeFile("c.bmp", 0),
                           fakeFile("d.bmpx"), fakeFile("e.bm")};
    run();
    // Letter case ignored, as the backends' list boxes sort: in byte order the capitals
    // would come first and the pick would name another file.
    const std::vector<std::string> kListed = {"a b.c.bmp", "B.BMP", "c.bmp", "Zeta.bmp"};
    EXPECT_EQ(os.listLines, kListed);
    ASSERT_EQ(os.copies.size(), 1U);
    EXPECT_EQ(os.copies[0].source, std::string(kSplash) + "\\" + kListed[expectedPick(4)]);
}

// The splash rows every level drives, on the fake OS. Whether Uires takes the copy is the
// backend's matter, which the fake does not model: the rows without Uires are the other
// levels'. A splash folder that is a plain file cannot be entered, as a missing one.
TEST_F(StartupJobTest, ListsPicksAndCopiesTheSharedSplashRows) {
    const auto attributesOf = [](testing::SplashEntryKind kind) -> std::uint32_t {
        switch (kind) {
            case testing::SplashEntryKind::kBitmap: return kAttrArchive;
            case testing::SplashEntryKind::kHidden: return kAttrArchive | kAttrHidden;
            case testing::SplashEntryKind::kReadOnly: return kAttrArchive | kAttrReadOnly;
            case testing::SplashEntryKind::kFolder: return kAttrDirectory;
        }
        return 0;
    };
    for (const testing::SplashRow& row : testing::sharedSplashRows()) {
        if (!row.uires) continue;
        SCOPED_TRACE(row.label);
        testing::FakeOs fresh;
        fresh.layout = os.layout;
        if (row.listBoxOfTwo) fresh.listBoxCapacity = 2;
        if (row.folder == testing::SplashFolderState::kFolder) {
            std::vector<FakeEntry>& entries = fresh.folders[kSplash];
            for (const testing::SplashEntry& entry : row.entries) {
                entries.push_back(fakeFile(entry.name, attributesOf(entry.kind)));
            }
        }
        for (int run = 0; run < row.runs; ++run) {
            fresh.timeOfDay += 7'919;  // another seed on each run
            EXPECT_EQ(programMain(fresh), 0);
        }

        EXPECT_TRUE(fresh.boxes.empty());
        EXPECT_EQ(fresh.launches.size(), static_cast<std::size_t>(row.runs));
        const std::size_t copies = row.copied.empty() ? 0 : static_cast<std::size_t>(row.runs);
        ASSERT_EQ(fresh.copies.size(), copies);
        for (const auto& copy : fresh.copies) {
            EXPECT_TRUE(std::any_of(row.copied.begin(), row.copied.end(), [&](const char* name) {
                return copy.source == std::string(kSplash) + "\\" + name;
            })) << copy.source;
        }
    }
}

// Wine lists Unix names unchanged, and a file call would read each of these as a path out of
// the folder (Windows itself never lists them): no such name is a file of the folder.
TEST_F(StartupJobTest, NamesHoldingASeparatorOrAColonAreNotListed) {
    const char* const kPathLikeNames[] = {
        R"(x\..\..\outside.bmp)", R"(z:\home\me\private.bmp)", "z:private.bmp",
        "sub/inner.bmp",          R"(\\server\share\a.bmp)",   "a.bmp:stream.bmp",
    };
    for (const char* name : kPathLikeNames) {
        SCOPED_TRACE(name);
        os.copies.clear();
        os.launches.clear();
        os.folders[kSplash] = {fakeFile(name)};
        run();
        EXPECT_TRUE(os.listLines.empty());
        EXPECT_TRUE(os.copies.empty());
        EXPECT_EQ(os.launches.size(), 1U);  // the target starts all the same

        os.folders[kSplash] = {fakeFile(name), fakeFile("inside.bmp")};
        run();
        EXPECT_EQ(os.listLines, std::vector<std::string>{"inside.bmp"});
        ASSERT_EQ(os.copies.size(), 1U);
        EXPECT_EQ(os.copies[0].source, std::string(kSplash) + "\\inside.bmp");
    }
}

TEST_F(StartupJobTest, JobErrorIsReportedOnceAndSkipsLaunchAndTerminate) {
    struct Case {
        const char* what;
        std::size_t listBoxCapacity;
        bool listBoxFails;
        const char* text;  // the box's text
    };
    const Case kCases[] = {
        {"the list refuses a name", 2, false, "Unable to insert a line."},
        {"the system refuses the list box", 0, true,
         "Not enough quota is available to process this command."},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        testing::FakeOs fresh;
        fresh.layout = os.layout;
        fresh.folders[kSplash] = {fakeFile("a.bmp"), fakeFile("b.bmp"), fakeFile("c.bmp")};
        fresh.listBoxCapacity = c.listBoxCapacity;
        fresh.listBoxFails = c.listBoxFails;
        fresh.systemError = "Not enough quota is available to process this command.";
        EXPECT_EQ(programMain(fresh), 0);

        ASSERT_EQ(fresh.boxes.size(), 1U);
        EXPECT_EQ(fresh.boxes[0].text, c.text);
        EXPECT_EQ(fresh.boxes[0].caption, "Vantrelle v1.0");
        EXPECT_EQ(fresh.boxes[0].flags, 0x10U);
        EXPECT_EQ(fresh.boxes[0].owner, fresh.applicationWindow);
        EXPECT_TRUE(fresh.copies.empty());
        EXPECT_TRUE(fresh.launches.empty());
        EXPECT_EQ(fresh.listUpdatesOpen, 0);  // a refused line still ends the update
        EXPECT_EQ(fresh.quitRequests, 0);
        // The main window exists: it is then shown and the loop runs until the user closes it.
        EXPECT_EQ(fresh.calls.back(), "loop");
        EXPECT_EQ(fresh.shown.size(), 1U);
    }
}

TEST_F(StartupJobTest, AWindowTheSystemRefusesEndsTheProgramWithOne) {
    struct Case {
        const char* what;
        bool applicationWindowFails;
        bool formWindowFails;
        bool jobRuns;  // whether the start-up job begins (then its error is the report)
    };
    const Case kCases[] = {
        // The list box needs the main window first: the job's error, reported once, in a box
        // the application window owns.
        {"the main window", false, true, true},
        // No application window: no form is made, and the run step reports it in a box
        // without an owner.
        {"the application window", true, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        testing::FakeOs fresh;
        fresh.layout = os.layout;
        fresh.folders[kSplash] = {fakeFile("a.bmp")};
        fresh.applicationWindowFails = c.applicationWindowFails;
        fresh.formWindowFails = c.formWindowFails;
        fresh.systemError = "Cannot find window class";
        EXPECT_EQ(programMain(fresh), 1);

        ASSERT_EQ(fresh.boxes.size(), 1U);
        EXPECT_EQ(fresh.boxes[0].text, "Cannot find window class.");
        EXPECT_EQ(fresh.boxes[0].caption, "Vantrelle v1.0");
        EXPECT_EQ(fresh.boxes[0].flags, 0x10U);
        EXPECT_EQ(fresh.boxes[0].owner, fresh.applicationWindow);  // 0 when there is none
        EXPECT_EQ(std::count(fresh.calls.begin(), fresh.calls.end(), "seed"), c.jobRuns ? 1 : 0);
        EXPECT_TRUE(fresh.copies.empty());
        EXPECT_TRUE(fresh.launches.empty());
        EXPECT_EQ(fresh.quitRequests, 0);
        // Nothing exists that the user could close: no loop waits for it.
        EXPECT_EQ(std::count(fresh.calls.begin(), fresh.calls.end(), "loop"), 0);
        EXPECT_TRUE(fresh.shown.empty());
    }
}

}  // namespace
}  // namespace vantrelle
