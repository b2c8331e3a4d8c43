#pragma once

#include <QByteArray>

#include <cstdint>

// Turns the program's arguments into one fixed record that says what to do at
// start: log in, share in a layout, pause, stop, log out. A later start sends
// the record, 1,168 bytes, to the running instance, so its layout is a wire
// format (integers little-endian, the order of this program's only target).
class CCommandLineParser
{
public:
    struct SParserData
    {
        enum ECommandType : int32_t {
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

        enum FunctionOption : int64_t {
            OPTION_H = 1,
            OPTION_AUDIO = 2,
            OPTION_ALL = 4,
            OPTION_UOIP = 8,
            OPTION_WS = 16,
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
        SParserData();

        QByteArray toBytes() const;
        // Only a message of exactly one record whose texts all end inside
        // their fields is a record; anything else is refused and `record`
        // left alone.
        static bool fromBytes(const QByteArray& bytes, SParserData& record);
    };
    using ECommandType = SParserData::ECommandType;

    CCommandLineParser();

    // Parses argv[1..argc-1] in the normal syntax, or with autoTesting in the
    // START/CLOSE syntax; returns the command type (NONE when none).
    ECommandType Parse(char** argv, int argc, bool autoTesting);
    // Copies the record of the last parse; whether a parse stored a type.
    bool GetData(SParserData& data) const;

private:
    ECommandType parseAutoTesting(char** argv, int argc);
    ECommandType parseNormal(char** argv, int argc);

    bool m_parsed = false;
    SParserData m_data;
};

static_assert(sizeof(CCommandLineParser::SParserData) == CCommandLineParser::SParserData::kSize,
              "the record's layout is fixed");
