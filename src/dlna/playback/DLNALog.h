#pragma once

#include <string>

// The DLNA log: one process-wide logger, opened by the first controller only
// when the user created the file beforehand. It is the user's own file in
// the user's runtime folder ($XDG_RUNTIME_DIR, else /tmp): a link, another
// user's file or anything but a regular file is never opened, and the file is
// made owner-only. Without it every log call does nothing.

// Opens the log when it is not open and the file exists. Returns 0.
int InitLogger();
// Writes the closing line and closes the log. Returns 0.
int DestoryLogger();
bool DLNALogIsOpen();
// The file the log would use.
std::string DLNALogPath();
// Tests point the log at a folder of their own; empty restores the default.
void DLNALogSetFolder(const std::string& folder);

void DLNALogWrite(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

// One INFO line to the DLNA log.
#define DLNA_LOG(...) DLNALogWrite(__FILE__, __LINE__, __VA_ARGS__)
