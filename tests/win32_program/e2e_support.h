// Helpers for the end-to-end tests of the Windows program, one header for the tests to include.
// Test code only; it talks to the real system (under Wine on this machine).
#pragma once

#include "tests/win32_program/e2e_files.h"        // files with any name, bitmaps
#include "tests/win32_program/e2e_game_folder.h"  // programs under test, a fresh game folder per test
#include "tests/win32_program/e2e_launch.h"       // exact command lines, job objects
#include "tests/win32_program/e2e_pixels.h"       // what the screen shows
#include "tests/win32_program/e2e_records.h"      // the stand-in target's records
#include "tests/win32_program/e2e_roles.h"        // cases that need the screen or another account
#include "tests/win32_program/e2e_wait.h"         // waiting on events, with bounds
#include "tests/win32_program/e2e_windows.h"      // windows of another process
