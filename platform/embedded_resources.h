// Resources built into a program as plain bytes, where the system keeps no resources of its
// own (the POSIX program, the unit tests). The build generates the definition from the same
// files the Windows resource script takes.
#pragma once

#include <string_view>

namespace vantrelle {

// The resource's bytes, empty when there is none of that name.
std::string_view embeddedResource(std::string_view name);

}  // namespace vantrelle
