// Statistics and Markdown output for the benchmark: summaries of a series of runs, number
// formatting, and tables.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace vantrelle::bench {

// A series of measurements: count, median, 10th and 90th percentiles, extremes.
struct Summary {
    std::size_t runs = 0;
    double median = 0, p10 = 0, p90 = 0, min = 0, max = 0;
};

// Percentiles by nearest rank; an empty series gives runs == 0.
Summary summarize(std::vector<double> values);

// 850 ns, 12.3 µs, 1.23 ms, 2.50 s: three significant digits.
std::string formatDuration(double nanoseconds);
// "median (p10–p90)", or "–" for an empty series.
std::string formatSpread(const Summary& summary);
// 1.23x
std::string formatRatio(double ratio);
// 3.4 MB from kilobytes (ru_maxrss units); below 1000 kB in kB.
std::string formatKilobytes(long kilobytes);
// 1,234,567 bytes as "1,234,567 B (1.18 MiB)".
std::string formatFileSize(unsigned long long bytes);
// 100000 as "100,000".
std::string formatCount(unsigned long long count);
// 123.4 MB/s from bytes and nanoseconds.
std::string formatThroughput(double bytes, double nanoseconds);

// A Markdown table, with the first column left-aligned and the rest right-aligned; bars
// inside cells are escaped.
class Table {
public:
    explicit Table(std::vector<std::string> header) : header_(std::move(header)) {}
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    void print(std::ostream& out) const;

private:
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace vantrelle::bench
