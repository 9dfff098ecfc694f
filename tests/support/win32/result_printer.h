// GoogleTest's own printer of a run's results, less one thing it does on Windows: it hands
// every failure and skip message to OutputDebugStringA as well, for a debugger's window, and
// that call raises an exception to get the text there. Where Wine's 32-bit loader runs under
// an emulator, the handling of that exception takes the process down, so that a row of the
// shipped build that fails or skips would end in a crash instead of saying why. This printer
// passes every event on to GoogleTest's and prints the messages itself, as GoogleTest does,
// to standard output alone.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace vantrelle::testing {

class ResultPrinterWithoutDebugOutput : public ::testing::EmptyTestEventListener {
public:
    explicit ResultPrinterWithoutDebugOutput(::testing::TestEventListener* printer)
        : printer_(printer) {}

    // Puts this printer in the place of GoogleTest's default one.
    static void install() {
        ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
        ::testing::TestEventListener* printer =
            listeners.Release(listeners.default_result_printer());
        if (printer != nullptr) listeners.Append(new ResultPrinterWithoutDebugOutput(printer));
    }

    void OnTestProgramStart(const ::testing::UnitTest& test) override {
        printer_->OnTestProgramStart(test);
    }
    void OnTestIterationStart(const ::testing::UnitTest& test, int iteration) override {
        printer_->OnTestIterationStart(test, iteration);
    }
    void OnEnvironmentsSetUpStart(const ::testing::UnitTest& test) override {
        printer_->OnEnvironmentsSetUpStart(test);
    }
    void OnEnvironmentsSetUpEnd(const ::testing::UnitTest& test) override {
        printer_->OnEnvironmentsSetUpEnd(test);
    }
    void OnTestSuiteStart(const ::testing::TestSuite& suite) override {
        printer_->OnTestSuiteStart(suite);
    }
    void OnTestStart(const ::testing::TestInfo& test) override { printer_->OnTestStart(test); }
    // As GoogleTest prints it ("<file>:<line>: Failure" or "Skipped", then the message), and
    // nowhere else.
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (result.type() == ::testing::TestPartResult::kSuccess) return;
        const char* const file = result.file_name() == nullptr ? "unknown file" : result.file_name();
        std::printf("%s:%d: %s\n%s\n", file, result.line_number(),
                    result.skipped() ? "Skipped" : "Failure", result.message());
        std::fflush(stdout);
    }
    void OnTestEnd(const ::testing::TestInfo& test) override { printer_->OnTestEnd(test); }
    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override {
        printer_->OnTestSuiteEnd(suite);
    }
    void OnEnvironmentsTearDownStart(const ::testing::UnitTest& test) override {
        printer_->OnEnvironmentsTearDownStart(test);
    }
    void OnEnvironmentsTearDownEnd(const ::testing::UnitTest& test) override {
        printer_->OnEnvironmentsTearDownEnd(test);
    }
    void OnTestIterationEnd(const ::testing::UnitTest& test, int iteration) override {
        printer_->OnTestIterationEnd(test, iteration);
    }
    void OnTestProgramEnd(const ::testing::UnitTest& test) override {
        printer_->OnTestProgramEnd(test);
    }

private:
    std::unique_ptr<::testing::TestEventListener> printer_;
};

}  // namespace vantrelle::testing
