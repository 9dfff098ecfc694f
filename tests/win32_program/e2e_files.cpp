// Files of the end-to-end tests; see e2e_files.h.
#include "tests/win32_program/e2e_files.h"

#include <gtest/gtest.h>

namespace e2e {

void copyProgram(const std::string& from, const std::string& to) {
    if (!::CopyFileW(wide(from).c_str(), wide(to).c_str(), FALSE)) {
        ADD_FAILURE() << "CopyFileW failed for " << from << " -> " << to << " (error "
                      << ::GetLastError() << ")";
    }
}

}  // namespace e2e
