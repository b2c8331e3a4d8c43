#pragma once

// How the tests that send a picture check what arrived: ffmpeg decodes the
// H.264 stream the receiver got, and the peak signal-to-noise ratio says how
// close a picture came to its source.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

// The last picture an H.264 stream decodes to, in `pixelFormat` ("rgb24":
// R, G, B; "bgra": B, G, R, A); empty on failure.
inline std::vector<unsigned char> lastDecodedPicture(const std::string& stream, int width, int height,
                                                     const QString& pixelFormat = QStringLiteral("rgb24"))
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in.h264")), out = dir.filePath(QStringLiteral("out.raw"));
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly) || file.write(stream.data(), qint64(stream.size())) != qint64(stream.size()))
        return {};
    file.close();
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("h264"),
                  QStringLiteral("-i"), in, QStringLiteral("-f"), QStringLiteral("rawvideo"),
                  QStringLiteral("-pix_fmt"), pixelFormat, out});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
        return {};
    QFile decoded(out);
    if (!decoded.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = decoded.readAll();
    const int frame = width * height * (pixelFormat == QLatin1String("rgb24") ? 3 : 4);
    if (all.size() < frame)
        return {};
    return std::vector<unsigned char>(all.end() - frame, all.end());
}

// The peak signal-to-noise ratio over the first three bytes of `pixels`
// pixels of `stride` bytes each (the colour, not the alpha); 99 dB when equal.
inline double psnr(const unsigned char* a, const unsigned char* b, size_t pixels, int stride = 4)
{
    double sum = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = double(a[i * stride + c]) - double(b[i * stride + c]);
            sum += d * d;
        }
    const double mse = sum / double(pixels * 3);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}
