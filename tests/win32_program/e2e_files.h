// Files of the end-to-end tests: what every Windows test program shares (files with any name,
// the work folder, the Unix shell; tests/support/win32/win32_test_files.h), the programs
// copied into game folders, and the bitmaps the tests put in splash folders.
#pragma once

#include "tests/support/bitmap_content.h"
#include "tests/support/win32/win32_test_files.h"

#include <string>

namespace e2e {

using vantrelle::testing::attributesOf;
using vantrelle::testing::contentOf;
using vantrelle::testing::entriesOf;
using vantrelle::testing::exists;
using vantrelle::testing::FolderTakingNoNewFile;
using vantrelle::testing::holdForReading;
using vantrelle::testing::kCannotRefuseNewFiles;
using vantrelle::testing::kOldSplash;
using vantrelle::testing::makeFolder;
using vantrelle::testing::programSeesWine;
using vantrelle::testing::readFile;
using vantrelle::testing::removeTree;
using vantrelle::testing::runUnixShell;
using vantrelle::testing::setAttributes;
using vantrelle::testing::unixPath;
using vantrelle::testing::UnixShell;
using vantrelle::testing::wide;
using vantrelle::testing::windowsPath;
using vantrelle::testing::withoutLineEnds;
using vantrelle::testing::workRoot;
using vantrelle::testing::writeFile;
using vantrelle::testing::writeUnixNamedFile;

void copyProgram(const std::string& from, const std::string& to);

// The bitmaps every test level writes (tests/support/bitmap_content.h).
using vantrelle::testing::bitmapContent;
using vantrelle::testing::bitmapName;

}  // namespace e2e
