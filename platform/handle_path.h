// Where an open file really is, as the Windows backend tells it: the path a file's handle
// names, from the root of its volume ("\Games\Fly\Uires\dlgsplash.bmp"), compared with a
// folder's. Portable, over UTF-16 text, so that every build's unit tests hold it to its rules;
// only the Windows backend asks it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantrelle {

// The part of path below folder ("dlgsplash.bmp", "sub\x.bmp"), both as handles name them
// (folder without a separator at its end, "\" for a volume's root); nothing when path names
// no file inside folder, at any depth. The folder's letter case counts (under Wine two
// folders may differ in letter case alone), which can only refuse a path, never admit one.
//
// The same file under file virtualization counts as inside as well. Windows Vista and later
// send a write of a program that is not elevated under a protected folder ("Program Files") to
// a copy at virtualStore\<the path without its drive>, and a handle opened there names that
// copy. virtualStore is the user's "%LOCALAPPDATA%\VirtualStore" as handles name it (see
// virtualStoreOf); empty: no such form is taken.
std::optional<std::u16string> pathBelowFolder(std::u16string_view path,
                                              std::u16string_view folder,
                                              std::u16string_view virtualStore);

// The VirtualStore folder of a user's local application data folder, as handles name it: for
// "C:\Users\x\AppData\Local", "\Users\x\AppData\Local\VirtualStore". Empty where the folder
// is no full path on a drive (the system keeps no VirtualStore elsewhere).
std::u16string virtualStoreOf(std::u16string_view localAppData);

// Whether two names are the same, ASCII letter case ignored.
bool sameNameIgnoringCase(std::u16string_view a, std::u16string_view b);

}  // namespace vantrelle
