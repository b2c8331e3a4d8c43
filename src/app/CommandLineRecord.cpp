/*
 * Turns an argument vector into a parsed command-line record, trying the normal syntax first and
 * the automatic-test syntax second, and does the same for a QStringList by building a C-style
 * argv.
 */
#include "app/CommandLineRecord.h"

#include <QByteArrayList>

#include <vector>

bool parseCommandLine(int argc, char** argv, CommandLineRecord& record, bool& autoTesting)
{
    CCommandLineParser parser;
    autoTesting = false;
    // The third argument picks the syntax: false for the normal one, true for automatic testing.
    if (parser.Parse(argv, argc, false) == CommandLineRecord::NONE) {
        if (parser.Parse(argv, argc, true) == CommandLineRecord::NONE) {
            record = CommandLineRecord();
            return false;
        }
        autoTesting = true;
    }
    parser.GetData(record);
    return true;
}

bool parseCommandLine(const QStringList& arguments, CommandLineRecord& record, bool& autoTesting)
{
    // The parser reads argv[0] as the program name, so a name is put in front of the given
    // arguments.
    QByteArrayList bytes{QByteArray("veylis")};
    for (const QString& argument : arguments)
        bytes << argument.toLocal8Bit();
    // bytes owns the storage and argv only points into it, so bytes must outlive the parse. The
    // trailing null matches a C argv; argc counts only the real entries.
    std::vector<char*> argv;
    for (QByteArray& argument : bytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return parseCommandLine(int(bytes.size()), argv.data(), record, autoTesting);
}
