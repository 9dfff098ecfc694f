# The roles of the Windows tests: what a case needs beyond running beside any other, in one
# table. The end-to-end driver's cases run in GoogleTest shards side by side, but for those of
# a role; each of those roles is one CTest test per build that runs only the role's cases.
#
#   role          its cases                      lock               needs, and how it runs
#   screen        fixture names ending in        screen             the one screen: the cases
#                 OnScreen (e2e::ScreenCase)                        show the launcher's message
#                                                                   boxes and read their pixels,
#                                                                   and a box drawn in the middle
#                                                                   covers any other; the driver
#                                                                   itself, e2e_<build>_screen
#   unprivileged  fixture names ending in        unprivileged_user  an account Wine refuses a
#                 Unprivileged                                      read-only overwrite to (root
#                 (e2e::UnprivilegedCase)                           it lets); the one account
#                                                                   vantrelle-e2e, its folders
#                                                                   and Wine session: the driver
#                                                                   as that account through
#                                                                   run_unprivileged.sh,
#                                                                   e2e_<build>_unprivileged;
#                                                                   skipped (77) without root
#   small_disk    the copy table's rows with a   none               root and a loop device: the
#                 shape on a small disk          (each shape        shape mounts an ext4 image
#                 (onASmallDisk in               mounts an image    of its own on Uires; the row
#                 tests/win32_backend/           of its own, and    test itself, copy_<build>_
#                 copy_win32_test.cpp), label    loop devices are   <row>, which says SKIPPED
#                 small_disk                     made as asked)     for the shapes it cannot
#                                                                   mount
#
# An end-to-end case declares its role by its fixture's base (tests/win32_program/e2e_roles.h),
# and its fixture's name ends in the role's suffix, which the role's filter below matches and
# the guard checks. The registration names the role a run serves in VANTRELLE_E2E_ROLE
# ("shards" for the shards); a case run outside its role says SKIPPED, naming the CTest test
# that runs it, and a message box read outside the screen role fails.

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
  # Each "case S::k<Row>:" up to the next one; the file's own semicolons kept out of the list.
  string(REPLACE ";" "<semicolon>" text "${text}")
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
