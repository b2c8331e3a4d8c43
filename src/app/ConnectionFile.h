#pragma once

#include <QString>

// Reads the receiver address and projector name from a connection file:
// <Devices><VALDOR><Device><IP>..</IP><Projector_name>..</Projector_name>
// </Device></VALDOR></Devices>. The value read last wins.
class ConnectionFile
{
public:
    static QString parseAddress(const QString& path);
    static QString parseProjectorName(const QString& path);

    // A file the desktop opens with the application is a connection file when
    // the last five characters of its path contain "occ" in any case.
    static bool isOpenedConnectionFile(const QString& path);
    // The start-up test on the last argument: ".occ" anywhere, any case.
    static bool isConnectionFileArgument(const QString& argument);

private:
    static QString read(const QString& path, const QString& wanted);
};
