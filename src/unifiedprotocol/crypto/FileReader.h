#pragma once

#include <string>

// Reads a whole (small) file opened in binary mode. False when the file cannot
// be opened or is larger than maxBytes; certificates and keys are a few KiB.
bool readWholeFile(const std::string& path, std::string& content, size_t maxBytes = 1024 * 1024);
