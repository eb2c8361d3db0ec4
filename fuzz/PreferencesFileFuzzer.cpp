// The preferences file as found on disk. An accepted file is never set aside, a refused one
// always is, and whatever was read is written back readable.

#include "FuzzCheck.h"
#include "platform/Preferences.h"

#include <QFile>
#include <QTemporaryDir>

using namespace vantix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("preferences.json"));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(fuzzInput(data, size)) == qint64(size));
    }
    {
        Preferences preferences(path);
        if (!preferences.setAsidePath().isEmpty()) {
            FUZZ_CHECK(!QFile::exists(path));
            QFile::remove(preferences.setAsidePath());
            return 0;
        }
        // A write rewrites every value read.
        preferences.set(QStringLiteral("fuzz.written"), true);
        FUZZ_CHECK(preferences.lastWrite());
    }
    const Preferences reread(path);
    FUZZ_CHECK(reread.setAsidePath().isEmpty());
    FUZZ_CHECK(reread.object(QStringLiteral("fuzz.written")).toBool());
    QFile::remove(path);
    return 0;
}
