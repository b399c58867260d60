#pragma once

#include <sys/types.h>

#include <string_view>

namespace prefs {

// The id of the first running process (lowest id) whose command name is name, or -1 when none
// is or /proc cannot be read. The kernel keeps only 15 bytes of a command name, so a longer name
// matches a process whose truncated command name and program file name both agree with it.
pid_t processIdentifierForName(std::string_view name);

}  // namespace prefs
