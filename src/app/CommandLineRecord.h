#pragma once

#include <QByteArray>
#include <QStringList>

#include <cstdint>

// The parsed command line, exchanged byte for byte between two starts of the
// program on one computer (host byte order). Every text is NUL-terminated.
struct CommandLineRecord
{
    enum CommandType : int32_t
    {
        NONE = 0,
        LOGIN = 1,
        FULL_SCREEN = 2,
        QUARTER_TOP_LEFT = 3,
        QUARTER_TOP_RIGHT = 4,
        QUARTER_BOTTOM_LEFT = 5,
        QUARTER_BOTTOM_RIGHT = 6,
        VERSION = 7,
        PAUSE_RESUME = 8,
        STOP = 256,
        DISCONNECT_ALL = 257,
        DISCONNECT = 258,
    };

    int32_t commandType;
    char autoTesting[512];
    char ip[32];
    char userName[64];
    char loginCode[32];
    char filePath[512];
    char reserved[4];
    int64_t functionOptions;

    static constexpr int kSize = 1168;

    // All fields zero.
    CommandLineRecord();

    QByteArray toBytes() const;
    // Only a message of exactly one record is a record; the texts are
    // terminated whatever the bytes held.
    static bool fromBytes(const QByteArray& bytes, CommandLineRecord& record);

    // The arguments after the program name, in the normal syntax
    // (-L/-F/-P/-V/-S/-X/-O with -IP, -C, -N, -Q, -FILE and option flags) or,
    // when that gives no command, the automatic-test syntax (START/CLOSE
    // followed by positional values). Returns whether either syntax parsed.
    static bool parse(const QStringList& arguments, CommandLineRecord& record, bool& autoTesting);
};

static_assert(sizeof(CommandLineRecord) == CommandLineRecord::kSize, "the record is exchanged byte for byte");
