// Receiver and server replies into their readers. The first byte picks:
//   even  a moderation thumbnail's bytes into the decoder the engine runs on
//         it (the picture's own header is checked before any decoding);
//   odd   the update server's answers: with bit 1 clear the version text
//         compared with local versions, with it set the signature file
//         checked against a small archive with the built-in release key
//         (apart, as reading the key costs ten times the comparisons).
// Fails on any sanitizer report, a picture larger than the limit, or a
// signature that verifies (no input can sign for the release key).
#include "engine/CheckForUpdate.h"
#include "engine/ReceiverThumbnail.h"

#include "support/QtApp.h"
#include "support/ScratchPath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{

constexpr int kMaxSide = 4096;

struct World
{
    QtApp app;
    QString archive;

    World()
    {
        archive = QString::fromStdString(scratchPath(QDir::tempPath().toStdString(), "veylis-fuzz-archive"));
        QFile file(archive);
        if (file.open(QIODevice::WriteOnly))
            file.write("PK\3\4 archive");
    }
};

} // namespace

// Pictures are decoded into fresh buffers: with ASan's default 256 MB
// quarantine the process holds hundreds of megabytes of freed ones.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:malloc_context_size=10";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World* world = new World();
    if (size < 1 || size > 65536)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<int>(size - 1));
    if ((data[0] & 1) == 0) {
        const QImage image =
            decodeReceiverThumbnail(bytes.constData(), static_cast<unsigned long>(bytes.size()), kMaxSide);
        if (!image.isNull() && (image.width() > kMaxSide || image.height() > kMaxSide))
            std::abort();
        return 0;
    }
    if ((data[0] & 2) == 0) {
        for (const char* local : {"1.0", "3.4.10", "", "99999999999999999999.1"})
            (void)CheckForUpdate::compareVersions(QByteArray(local), bytes);
        return 0;
    }
    QString error;
    if (CheckForUpdate::verifySignature(world->archive, bytes, QByteArray(CheckForUpdate::kReleasePublicKey), &error))
        std::abort();
    return 0;
}
