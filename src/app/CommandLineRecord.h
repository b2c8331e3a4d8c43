#pragma once

#include "engine/CCommandLineParser.h"

#include <QStringList>

// The shell's name for the parsed command line that the entry point and a
// later start hand to the controller.
using CommandLineRecord = CCommandLineParser::SParserData;

// The start-up order: the normal syntax, and when that finds no command the
// automatic-test syntax (then autoTesting is set). False when neither syntax
// found a command; nothing is then handed on.
bool parseCommandLine(int argc, char** argv, CommandLineRecord& record, bool& autoTesting);
// The same for the arguments after the program's name.
bool parseCommandLine(const QStringList& arguments, CommandLineRecord& record, bool& autoTesting);
