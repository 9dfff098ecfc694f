// Statistics and Markdown output for the benchmark.
#include "bench/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vantrelle::bench {
namespace {

std::string printed(const char* format, double value) {
    // Room for a short number and unit; snprintf would cut a longer text, not overrun the buffer.
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Three significant digits of a value at least 1 (the thresholds are where rounding would
// print a fourth digit).
std::string threeDigits(double value, const char* unit) {
    // For example 9.994 gives "9.99" and 9.995 moves on to one decimal, "10.0", where two would
    // give a fourth digit.
    const char* format = value < 9.995 ? "%.2f %s" : value < 99.95 ? "%.1f %s" : "%.0f %s";
    char text[64];
    std::snprintf(text, sizeof text, format, value, unit);
    return text;
}

// The value at a nearest-rank percentile of a sorted series.
double percentile(const std::vector<double>& sorted, double fraction) {
    // With 25 values, 0.1 gives 2.5, so rank 3 and index 2. The clamp keeps the rank at 1 or more,
    // so that the subtraction cannot wrap; the series must not be empty, which summarize sees to.
    const auto rank =
        static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

// Takes its own copy to sort, so the caller's series keeps its order. An empty series returns
// early with runs at 0, which formatSpread prints as a dash.
Summary summarize(std::vector<double> values) {
    Summary summary;
    if (values.empty()) return summary;
    std::sort(values.begin(), values.end());
    summary.runs = values.size();
    summary.min = values.front();
    summary.max = values.back();
    summary.p10 = percentile(values, 0.1);
    summary.p90 = percentile(values, 0.9);
    // An even count has two middle values: 2, 4, 6, 9 gives (4 + 6) / 2 = 5.
    const std::size_t middle = values.size() / 2;
    summary.median =
        values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    return summary;
}

std::string formatDuration(double nanoseconds) {
    // Each unit up to where three digits would round to 1000 of it.
    if (nanoseconds < 999.5) return printed("%.0f ns", nanoseconds);
    // 999.5 ns is the first value here and prints as "1.00 µs".
    if (nanoseconds < 999.5e3) return threeDigits(nanoseconds / 1e3, "µs");
    if (nanoseconds < 999.5e6) return threeDigits(nanoseconds / 1e6, "ms");
    return threeDigits(nanoseconds / 1e9, "s");
}

std::string formatSpread(const Summary& summary) {
    if (summary.runs == 0) return "–";
    return formatDuration(summary.median) + " (" + formatDuration(summary.p10) + "–" +
           formatDuration(summary.p90) + ")";
}

std::string formatRatio(double ratio) { return printed("%.2fx", ratio); }

std::string formatKilobytes(long kilobytes) {
    // Below 1000 no comma is ever needed; above, the unit is 1024 kB, so 1536 prints as "1.50 MB".
    if (kilobytes < 1000) return formatCount(static_cast<unsigned long long>(kilobytes)) + " kB";
    return threeDigits(static_cast<double>(kilobytes) / 1024.0, "MB");
}

std::string formatFileSize(unsigned long long bytes) {
    return formatCount(bytes) + " B (" +
           threeDigits(static_cast<double>(bytes) / (1024.0 * 1024.0), "MiB") + ")";
}

std::string formatCount(unsigned long long count) {
    std::string digits = std::to_string(count);
    // Works from the right, so an insertion never shifts the places still to come: 1234567 becomes
    // 1234,567 and then 1,234,567. Stopping at 3 avoids a leading comma.
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

std::string formatThroughput(double bytes, double nanoseconds) {
    if (nanoseconds <= 0) return "–";
    // Bytes per second in units of 1e6, not 1024 squared: 1e6 bytes in 4e6 ns is 250 MB/s.
    return threeDigits(bytes / (nanoseconds / 1e9) / 1e6, "MB/s");
}

void Table::print(std::ostream& out) const {
    const auto line = [&out](const std::vector<std::string>& cells) {
        out << "|";
        for (const std::string& cell : cells) {
            out << " ";
            // A bar inside a cell would end it.
            for (const char c : cell) {
                if (c == '|') out << '\\';
                out << c;
            }
            out << " |";
        }
        out << "\n";
    };
    line(header_);
    // Markdown needs this row under the header; it sets the first column left and the others
    // right.
    out << "|";
    for (std::size_t i = 0; i < header_.size(); ++i)
        out << (i == 0 ? " :--- |" : " ---: |");
    out << "\n";
    for (const auto& row : rows_)
        line(row);
    // The blank line ends the table, so that text printed next is not taken for a row.
    out << "\n";
}

}  // namespace vantrelle::bench
