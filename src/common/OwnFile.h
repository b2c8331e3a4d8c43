#pragma once

#include <string>

// Opens a log file for appending the way every log of this program does:
// never through a symbolic link, a new file readable by its owner only, and
// a file that is not a regular file or belongs to another user is refused
// (so it is never truncated either). Truncates only when asked, after those
// checks. Returns the descriptor, or -1 with the reason in `error`.
int OpenOwnFile(const char* path, bool truncate, std::string* error);
