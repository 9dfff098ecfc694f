# The roles of the Windows tests: what a case needs beyond running beside any other, in one
# table. The end-to-end driver's cases run in GoogleTest shards side by side, but for those of
# a role, which one CTest test per build runs, alone with what the role holds.
#
# screen
#   cases   the fixtures whose names end in OnScreen (e2e::ScreenCase): they show the
#           launcher's message boxes and read their pixels
#   lock    screen: the screen is one, and a box drawn in its middle covers any other
#   runs    the driver itself, as e2e_<build>_screen
# unprivileged
#   cases   the fixtures whose names end in Unprivileged (e2e::UnprivilegedCase): they need an
#           account Wine refuses a read-only overwrite to (root it lets overwrite anything), for
#           which a folder of mode 0555 takes no new file
#   lock    unprivileged_user: there is one such account, vantrelle-e2e, with its folders and
#           its Wine session
#   runs    the driver as that account, with copies of the programs, through
#           run_unprivileged.sh (root, to make and become the account; skipped, 77, without),
#           as e2e_<build>_unprivileged
# small_disk
#   cases   the rows of the Windows backend's copy table with a shape that mounts a small disk
#           of its own (onASmallDisk in tests/win32_backend/copy_win32_test.cpp), label
#           small_disk; found in that source, so the label cannot drift from the shapes
#   lock    none: each shape mounts an ext4 image of its own on its own Uires, and the kernel
#           makes loop devices as they are asked for (14 mounts at once, five times over, all
#           took one)
#   runs    the row's own test, copy_<build>_<row>, under root and with a loop device; a shape
#           it cannot mount says SKIPPED with why
#
# An end-to-end case declares its role by its fixture's base (tests/win32_program/e2e_roles.h),
# and its fixture's name ends in the role's suffix, which the role's filter below matches and
# the guard checks. The registration names the role a run serves in VANTRELLE_E2E_ROLE
# ("shards" for the shards); a case run outside its role says SKIPPED, naming the CTest test
# that runs it, and a message box read outside the screen role fails the case.

set(vantrelle_e2e_roles screen unprivileged)

set(vantrelle_e2e_role_screen_suffix OnScreen)
set(vantrelle_e2e_role_screen_lock screen)

set(vantrelle_e2e_role_unprivileged_suffix Unprivileged)
set(vantrelle_e2e_role_unprivileged_lock unprivileged_user)

# Each role's GoogleTest filter: the fixtures whose names end in its suffix (for a
# parameterized suite, the name after its instantiation's prefix). The shards take the rest.
set(vantrelle_e2e_shards_filter)
foreach(role IN LISTS vantrelle_e2e_roles)
  set(vantrelle_e2e_role_${role}_filter "*${vantrelle_e2e_role_${role}_suffix}.*")
  list(APPEND vantrelle_e2e_shards_filter ${vantrelle_e2e_role_${role}_filter})
endforeach()
list(JOIN vantrelle_e2e_shards_filter ":" vantrelle_e2e_shards_filter)
set(vantrelle_e2e_shards_filter "-${vantrelle_e2e_shards_filter}")

# small_disk: the label of the copy table's row tests that mount a small disk, found in the
# driver's source (the rows whose shapes call onASmallDisk), so that the label cannot drift
# from the shapes.
set(vantrelle_small_disk_label small_disk)
function(vantrelle_small_disk_rows source out)
  file(READ ${source} text)
  # Each "case S::k<Row>:" up to the next one; the file's own semicolons and brackets (which
  # would join a list's elements) kept out of the list.
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REPLACE "case S::k" ";" cases "${text}")
  list(POP_FRONT cases)
  set(rows)
  foreach(case IN LISTS cases)
    if(case MATCHES "onASmallDisk\\(" AND case MATCHES "^([A-Za-z]+):")
      list(APPEND rows ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT rows)
    message(FATAL_ERROR "no row of ${source} has a shape on a small disk (onASmallDisk)")
  endif()
  set(${out} ${rows} PARENT_SCOPE)
endfunction()
