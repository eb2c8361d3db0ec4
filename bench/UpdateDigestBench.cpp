// The installer hashes the downloaded archive in 64 KiB blocks instead of reading it whole.
// This measures both ways over the same file in one run: time, and how far each raises the
// process's peak resident memory. Prints both and their ratios.
//   update_digest_bench [MiB]   (default 128)

#include "bundle/BundleManifest.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

using namespace vantix;
using namespace Qt::StringLiterals;

namespace {

// Peak resident set size so far, in KiB (VmHWM).
qint64 peakKiB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    const qint64 mebibytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 128;
    QTemporaryDir dir;
    const QString path = dir.filePath(u"archive.zip"_s);
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 i = 0; i < mebibytes; ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()),
                                                  block.size() / 4);
            file.write(block);
        }
    }

    const qint64 baseline = peakKiB();
    QElapsedTimer timer;
    timer.start();
    const auto streamed = fileSha256Hex(path);
    const double streamedMs = double(timer.nsecsElapsed()) / 1e6;
    const qint64 afterStreaming = peakKiB();

    timer.restart();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray whole = file.readAll();
    const QString wholeDigest =
        QString::fromLatin1(QCryptographicHash::hash(whole, QCryptographicHash::Sha256).toHex());
    const double wholeMs = double(timer.nsecsElapsed()) / 1e6;
    const qint64 afterWhole = peakKiB();

    if (!streamed || streamed.value() != wholeDigest) {
        std::fprintf(stderr, "digests differ\n");
        return 1;
    }
    const qint64 streamedPeak = afterStreaming - baseline;
    const qint64 wholePeak = afterWhole - afterStreaming;
    std::printf("file: %lld MiB\n", mebibytes);
    std::printf("streamed:    %8.1f ms, peak memory +%lld KiB\n", streamedMs, streamedPeak);
    std::printf("read whole:  %8.1f ms, peak memory +%lld KiB\n", wholeMs, wholePeak);
    std::printf("time ratio streamed/whole: %.2f\n", streamedMs / wholeMs);
    // Against the file's size: reading whole costs the file once more; streaming, one block.
    std::printf("peak memory raised per MiB of file: streamed %.3f MiB, read whole %.3f MiB\n",
                double(streamedPeak) / 1024.0 / double(mebibytes),
                double(wholePeak) / 1024.0 / double(mebibytes));
    return 0;
}
