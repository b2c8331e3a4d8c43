#pragma once

// For a process that ends at once (its display went away): writes one fatal
// line to the application log and closes every sink, so the line is on disk
// and on the console before the process goes. Kept free of Qt's keywords so
// every library may call it.
void WriteLastLogLineAndCloseSinks(const char* line);
