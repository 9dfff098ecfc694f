// The whole program on the fake OS, with the stored layout the program carries: the fixture
// of the start-up job's tests and of the class library's tests that go through the program.
#pragma once

#include "platform/embedded_resources.h"
#include "platform/entry.h"
#include "tests/support/fake_os.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrelle::testing {

class ProgramOnFakeOs : public ::testing::Test {
protected:
    ProgramOnFakeOs() { os.layout = std::string(embeddedResource("TFORM1")); }

    // Runs the program's own entry, as the backend's process entry does.
    int run() { return programMain(os); }

    FakeOs os;
};

}  // namespace vantrelle::testing
