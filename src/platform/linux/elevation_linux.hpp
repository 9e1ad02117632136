#pragma once
// Giving this program the rights a tunnel needs on Linux: a one-time file
// capability grant through pkexec (what the package does at install), then the
// program again as the same user. Never the whole window as root.

namespace velkar::os {

// False when the executable is unknown, the grant was refused or failed, or the
// new process could not start.
bool relaunch_elevated_linux();

}  // namespace velkar::os
