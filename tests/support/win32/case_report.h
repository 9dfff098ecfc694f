// The line per case that a Windows test program adds to the file VANTRELLE_TEST_REPORT names,
// where the environment names one (the test kit's run-tests.cmd does, one file per run): a
// batch file with nothing but cmd.exe reads it by its first word. Test code only.
//
//   PASS <suite>.<name>
//   FAIL <suite>.<name>: <file>:<line>: <the first line of the first failure>
//   SKIP <suite>.<name>: <the reason the skip gave>
//
// A parameterized case's name is followed by its parameter as GoogleTest prints it, in
// parentheses. A line is written whole and flushed when its case ends, so that a program that
// dies leaves every line of the cases that ended before it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace vantrelle::testing {

class CaseReport : public ::testing::EmptyTestEventListener {
public:
    // Adds the report to the program's listeners where the environment names its file.
    static void installWhereAsked() {
        const char* path = std::getenv("VANTRELLE_TEST_REPORT");
        if (path == nullptr || *path == '\0') return;
        File file(std::fopen(path, "ab"));
        if (!file) {
            std::fprintf(stderr, "cannot write the case report %s\n", path);
            std::exit(1);
        }
        ::testing::UnitTest::GetInstance()->listeners().Append(new CaseReport(std::move(file)));
    }

    void OnTestStart(const ::testing::TestInfo& /*test*/) override {
        failure_.clear();
        skip_.clear();
    }

    // The first failure, and the skip's message without the trace GoogleTest adds to it (one
    // line: a batch reads lines).
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (result.skipped()) {
            const std::string message = result.message();
            if (skip_.empty()) skip_ = oneLine(message.substr(0, message.find(kTrace)));
        } else if (result.failed() && failure_.empty()) {
            failure_ = std::string(result.file_name() == nullptr ? "unknown file"
                                                                 : result.file_name()) +
                       ":" + std::to_string(result.line_number()) + ": " +
                       firstLine(result.message());
        }
    }

    void OnTestEnd(const ::testing::TestInfo& test) override {
        std::string line;
        const ::testing::TestResult& result = *test.result();
        if (result.Failed()) {
            line = "FAIL " + nameOf(test) + ": " + failure_;
        } else if (result.Skipped()) {
            line = "SKIP " + nameOf(test) + ": " + skip_;
        } else {
            line = "PASS " + nameOf(test);
        }
        line += "\r\n";  // cmd.exe's own line end
        std::fputs(line.c_str(), file_.get());
        std::fflush(file_.get());
    }

private:
    static constexpr const char* kTrace = "\nGoogle Test trace:";

    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    using File = std::unique_ptr<std::FILE, Closer>;

    explicit CaseReport(File file) : file_(std::move(file)) {}

    static std::string nameOf(const ::testing::TestInfo& test) {
        std::string name = std::string(test.test_suite_name()) + "." + test.name();
        if (test.value_param() != nullptr) name += " (" + oneLine(test.value_param()) + ")";
        return name;
    }

    static std::string firstLine(const std::string& text) {
        return text.substr(0, text.find_first_of("\r\n"));
    }

    // Lines joined by " / ", so that a reason of several lines stays one line of the report.
    static std::string oneLine(const std::string& text) {
        std::string joined;
        std::size_t from = 0;
        while (from <= text.size()) {
            const std::size_t end = std::min(text.find_first_of("\r\n", from), text.size());
            if (end > from) joined += (joined.empty() ? "" : " / ") + text.substr(from, end - from);
            from = end + 1;
        }
        return joined;
    }

    File file_;
    std::string failure_;
    std::string skip_;
};

}  // namespace vantrelle::testing
