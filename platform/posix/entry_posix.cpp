// Process entry of the POSIX program.
#include "platform/entry.h"
#include "platform/posix/os_posix.h"

#ifndef VANTRELLE_LISTBOX_CAPACITY
#define VANTRELLE_LISTBOX_CAPACITY 0  // no limit; test builds set a small one
#endif

int main(int argc, char** argv) {
    vantrelle::PosixOs os(std::vector<std::string>(argv, argv + argc), VANTRELLE_LISTBOX_CAPACITY);
    return vantrelle::programMain(os);
}
