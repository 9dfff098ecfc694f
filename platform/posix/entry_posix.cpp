// Process entry of the POSIX program.
#include "platform/entry.h"
#include "platform/posix/os_posix.h"

// A test build's faults, as the inside of a designated initializer of PosixTestFaults (the
// root CMakeLists.txt lists the test builds); the program itself sets none.
#ifndef VANTRELLE_TEST_FAULTS
#define VANTRELLE_TEST_FAULTS
#endif

int main(int argc, char** argv) {
    const vantrelle::PosixTestFaults faults{VANTRELLE_TEST_FAULTS};
    vantrelle::PosixOs os(std::vector<std::string>(argv, argv + argc), faults);
    return vantrelle::programMain(os);
}
