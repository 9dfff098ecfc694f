// The start-up job: all the work the program does, run once while the main window is created.
#pragma once

#include <string>
#include <vector>

namespace vantrelle {

class TForm1;

// The switch that selects the second edition, compared with each upper-cased argument.
inline constexpr const char* kSecondEditionSwitch = "-FS2002";

// Row of TargetExecutables that the arguments (program name first) select.
int targetIndexFor(const std::vector<std::string>& arguments);

// Hides the window, seeds the generator, works out the program's folder and the edition,
// swaps the splash bitmap, starts the target and asks the application to end. An error
// raised on the way ends the job at once and travels on to the window's creation.
void StartupJob(TForm1& form);

}  // namespace vantrelle
