#pragma once

#include <QString>

class LoopVolume;

// The receiver address carried by the name of the image the program was
// started from ("Sender.192.168.1.20.dmg"). On Linux the attached image is
// the loop device behind the volume the executable runs from.
class FileNameParserMac
{
public:
    // Limits of the text the address is cut from.
    static constexpr int kMaxLineChars = 511;
    static constexpr int kMaxAddressChars = 63;

    // The address in dotted form, or empty. Nothing is remembered between calls.
    static QString getIPAddressFromFileName();
    static QString getIPAddressFromFileName(const LoopVolume& volume, const QString& executablePath);

    // Cuts the address out of an image path or line ending in the image's file
    // name: the four numbers between the fifth and the first point from the end.
    static QString addressFromImagePath(const QString& line);
};
