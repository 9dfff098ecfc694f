// The benchmark's listing probe: times, on the backend's own OS layer, the steps by which the
// launcher fills its list box (the file search, the sort, the list box's insertions), so that
// the benchmark can say where a large folder's cost goes. It counts the lines the list box put
// elsewhere than the order it was given, and times the list box fed in its own order (read
// back from it, so that every line goes in at the end), in the system's order and in reverse
// order, which is what handing it the names unsorted would cost.
//
//   vantrelle_listing_probe <folder> <result file> <repetitions> <unsorted limit>
//
// The result file gets key=value lines; each time is the best of the repetitions. The
// unsorted orders are only tried up to <unsorted limit> names, since they may be quadratic.
#include "platform/command_line.h"
#include "platform/entry.h"
#include "platform/text.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace vantrelle {
namespace {

using Clock = std::chrono::steady_clock;

// The entries the list box leaves out, as the class library skips them.
constexpr std::uint32_t kSkipped = kAttrHidden | kAttrSystem | kAttrVolumeLabel | kAttrDirectory;
constexpr int kItemHeight = 13;
constexpr Bounds kListBounds = {16, 8, 217, 193};
constexpr Bounds kFormBounds = {483, 407, 247, 245};
constexpr FontRequest kFont = {"MS Sans Serif", -11};

long long nanosecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// Keeps the smallest of the times it is given.
class Best {
public:
    void add(long long nanoseconds) { best_ = std::min(best_, nanoseconds); }
    bool empty() const { return best_ == std::numeric_limits<long long>::max(); }
    long long value() const { return best_; }

private:
    long long best_ = std::numeric_limits<long long>::max();
};

// Refills the list box with the names in the order given and keeps the time it took; false
// when the list box refused a line.
bool timeFill(Os& os, WindowHandle list, const std::vector<std::string>& names, Best& best) {
    const auto start = Clock::now();
    os.listBoxClear(list);
    for (const std::string& name : names) {
        if (!os.listBoxAdd(list, name)) return false;
    }
    best.add(nanosecondsSince(start));
    return true;
}

// Lines that are not where the given order put them.
long long misplacedLines(Os& os, WindowHandle list, const std::vector<std::string>& names) {
    long long misplaced = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (os.listBoxLine(list, static_cast<int>(i)) != names[i]) ++misplaced;
    }
    return misplaced;
}

}  // namespace

int programMain(Os& os) {
    const std::vector<std::string> arguments = splitCommandLine(os.commandLine());
    if (arguments.size() != 5) return 2;
    const std::string& folder = arguments[1];
    std::ofstream result(arguments[2], std::ios::trunc);
    const int repetitions = std::max(1, std::stoi(arguments[3]));
    const auto unsortedLimit = static_cast<std::size_t>(std::stoull(arguments[4]));
    if (!os.setCurrentDirectory(folder)) {
        result << "error=cannot enter " << folder << "\n";
        return 1;
    }

    const WindowHandle application = os.createApplicationWindow();
    const WindowHandle form =
        os.createFormWindow(application, {"TProbe", "probe", kFormBounds, true});
    const WindowHandle list = os.createListBox(form, kListBounds, kItemHeight, kFont);

    const auto refused = [&result] {
        result << "error=the list box refused a line\n";
        return 1;
    };
    Best listing;
    Best sorting;
    Best sortedFill;
    Best ownFill;
    Best systemFill;
    Best reversedFill;
    std::vector<std::string> systemOrder;
    std::vector<std::string> names;
    for (int round = 0; round < repetitions; ++round) {
        auto start = Clock::now();
        const std::vector<FoundEntry> entries = os.findFiles("*.bmp");
        listing.add(nanosecondsSince(start));

        systemOrder.clear();
        for (const FoundEntry& entry : entries) {
            if ((entry.attributes & kSkipped) == 0) systemOrder.push_back(entry.name);
        }
        names = systemOrder;
        start = Clock::now();
        std::sort(names.begin(), names.end(), caselessLess);
        sorting.add(nanosecondsSince(start));

        if (!timeFill(os, list, names, sortedFill)) return refused();
    }
    // Checked once, on the list as the launcher leaves it: when every line is where the sorted
    // order put it, every insertion went in at the end.
    const long long misplaced = misplacedLines(os, list, names);
    std::vector<std::string> ownOrder(static_cast<std::size_t>(os.listBoxCount(list)));
    for (std::size_t i = 0; i < ownOrder.size(); ++i) {
        ownOrder[i] = os.listBoxLine(list, static_cast<int>(i));
    }
    for (int round = 0; round < repetitions; ++round) {
        if (!timeFill(os, list, ownOrder, ownFill)) return refused();
    }
    if (names.size() <= unsortedLimit) {
        const std::vector<std::string> reversed(names.rbegin(), names.rend());
        for (int round = 0; round < repetitions; ++round) {
            if (!timeFill(os, list, systemOrder, systemFill) ||
                !timeFill(os, list, reversed, reversedFill)) {
                return refused();
            }
        }
    }
    os.listBoxClear(list);
    os.destroyWindow(form);
    os.destroyWindow(application);

    result << "names=" << names.size() << "\n"
           << "listing_ns=" << listing.value() << "\n"
           << "sort_ns=" << sorting.value() << "\n"
           << "fill_sorted_ns=" << sortedFill.value() << "\n"
           << "misplaced=" << misplaced << "\n"
           << "fill_own_ns=" << ownFill.value() << "\n";
    if (!systemFill.empty()) {
        result << "fill_system_ns=" << systemFill.value() << "\n"
               << "fill_reversed_ns=" << reversedFill.value() << "\n";
    }
    return result ? 0 : 1;
}

}  // namespace vantrelle
