/*
 * Tests Preferences, a key-value store kept in a JSON file. The tests cover how each typed reader
 * converts or refuses stored values, that removals and batched writes reach disk, and that the
 * file is owner-only. They also check that an unreadable, oversized or non-regular file is moved
 * aside to a .corrupt path, that a symlink is replaced rather than written through, and that a
 * killed writer never leaves a partial file. main also serves as the child writer process for the
 * kill test when it is started with --write-loop.
 */
#include "platform/Preferences.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantix;
using namespace Qt::StringLiterals;

namespace {

// QVERIFY here only returns from this helper, so a failed open skips the write but the calling
// test carries on.
void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Stores each kind of value under a key named after it.
void storeOneOfEach(Preferences &p)
{
    // All eight values are saved in one write, when the batch is destroyed at the end of this
    // function.
    Preferences::Batch batch(p);
    p.set(u"string"_s, u"text"_s);
    p.set(u"numericString"_s, u"42.5"_s);
    p.set(u"strings"_s, QStringList{u"b"_s, u"a"_s});
    p.set(u"mixed"_s, QVariantList{u"a"_s, 3.0});
    p.setDouble(u"number"_s, -5);
    p.set(u"flag"_s, true);
    // The embedded NUL and bracket bytes check that binary data comes back exactly.
    p.set(u"data"_s, QByteArray("\x00\x01[]", 4));
    p.set(u"date"_s, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC));
}

} // namespace

class PreferencesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // m_dir is shared by all tests, so the file is deleted first; its VANTIX subfolder may not
    // exist yet, and writing must create it.
    void init() { QVERIFY(m_dir.isValid()); m_path = m_dir.filePath(u"VANTIX/preferences.json"_s); QFile::remove(m_path); }

    void readsEachKindByItsRules()
    {
        {
            Preferences p(m_path);
            storeOneOfEach(p);
        }
        // The writer above went out of scope first, so this instance sees only what reached the
        // file.
        const Preferences p(m_path); // everything read back from the file
        QCOMPARE(p.string(u"string"_s), std::optional<QString>(u"text"_s));
        // A number read as a string gives its text, "-5"; a list read as a string gives nullopt.
        QCOMPARE(p.string(u"number"_s), std::optional<QString>(u"-5"_s));
        QCOMPARE(p.string(u"strings"_s), std::nullopt);
        QCOMPARE(p.string(u"missing"_s), std::nullopt);
        QCOMPARE(p.stringArray(u"strings"_s), std::optional<QStringList>({u"b"_s, u"a"_s}));
        // A list holding a non-string is not a string array.
        QCOMPARE(p.stringArray(u"mixed"_s), std::nullopt);
        QCOMPARE(p.stringArray(u"string"_s), std::nullopt);
        QCOMPARE(p.doubleValue(u"number"_s), -5.0);
        QCOMPARE(p.doubleValue(u"numericString"_s), 42.5);
        // doubleValue never fails: it gives 0 for text that is not numeric or for a missing key, 1
        // for true, and parses numeric text such as "42.5".
        QCOMPARE(p.doubleValue(u"string"_s), 0.0);
        QCOMPARE(p.doubleValue(u"missing"_s), 0.0);
        QCOMPARE(p.doubleValue(u"flag"_s), 1.0);
        QCOMPARE(p.data(u"data"_s), std::optional<QByteArray>(QByteArray("\x00\x01[]", 4)));
        QCOMPARE(p.data(u"string"_s), std::nullopt);
        QCOMPARE(p.date(u"date"_s), std::optional<QDateTime>(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC)));
        QCOMPARE(p.date(u"number"_s), std::nullopt);
        QCOMPARE(p.object(u"mixed"_s).toList().size(), 2);
        QVERIFY(!p.object(u"missing"_s).isValid());
    }

    void removingAKeyLeavesItMissing()
    {
        Preferences p(m_path);
        p.set(u"date"_s, QDateTime::currentDateTimeUtc());
        p.remove(u"date"_s);
        // A fresh instance reads the file, proving the removal was written and not only cached.
        QCOMPARE(Preferences(m_path).date(u"date"_s), std::nullopt);
        QVERIFY(!Preferences(m_path).object(u"date"_s).isValid());
    }

    void aBatchIsOneWriteAndThePrivateModeHolds()
    {
        Preferences p(m_path);
        {
            Preferences::Batch batch(p);
            p.set(u"a"_s, u"1"_s);
            p.set(u"b"_s, u"2"_s);
            QVERIFY(!QFile::exists(m_path)); // nothing on disk until the batch ends
        }
        QCOMPARE(Preferences(m_path).string(u"b"_s), std::optional<QString>(u"2"_s));
        // QFileInfo reports the current user's bits as both Owner and User flags; no group or
        // other bits may be set.
        QCOMPARE(QFileInfo(m_path).permissions(),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        // No temporary file may be left beside the real one after the write.
        QCOMPARE(QDir(QFileInfo(m_path).path()).entryList(QDir::Files), QStringList{u"preferences.json"_s});
    }

    void anUnreadableFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("\x01\x02garbage");
        QTest::newRow("truncated") << QByteArray("{\"format\":1,\"values\":{\"appKey\":{\"t\":\"str");
        QTest::newRow("wrong shape") << QByteArray("[1,2,3]");
        // The JSON itself parses, but a date whose text is not a date makes the whole file
        // unreadable.
        QTest::newRow("bad tagged value") << QByteArray("{\"values\":{\"k\":{\"t\":\"date\",\"v\":\"yesterday\"}}}");
    }

    void anUnreadableFileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QDir().mkpath(QFileInfo(m_path).path());
        writeRaw(m_path, content);
        Preferences p(m_path);
        QCOMPARE(p.string(u"appKey"_s), std::nullopt);
        // The unreadable file is renamed beside the original, and its path is reported.
        QCOMPARE(p.setAsidePath(), m_path + u".corrupt"_s);
        // Writing after a set-aside starts a new file instead of failing.
        p.set(u"appKey"_s, u"NEW"_s);
        QFile aside(m_path + u".corrupt"_s);
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), content); // the user's old file is still there, untouched
        QCOMPARE(Preferences(m_path).string(u"appKey"_s), std::optional<QString>(u"NEW"_s));
        QFile::remove(m_path + u".corrupt"_s);
    }

    void aFileThatIsNotASmallRegularFileIsSetAsideUnread_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO without a writer") << u"fifo"_s;
        QTest::newRow("symlink to /dev/zero") << u"zero"_s;
        QTest::newRow("1 GiB file") << u"huge"_s;
        QTest::newRow("just over 4 MiB") << u"over"_s;
        QTest::newRow("folder") << u"folder"_s;
    }

    void aFileThatIsNotASmallRegularFileIsSetAsideUnread()
    {
        QFETCH(QString, kind);
        QDir().mkpath(QFileInfo(m_path).path());
        const QByteArray path = QFile::encodeName(m_path);
        if (kind == u"fifo"_s) {
            // Opening this FIFO for reading would block, because nothing writes to it.
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        } else if (kind == u"zero"_s) {
            QCOMPARE(::symlink("/dev/zero", path.constData()), 0);
        } else if (kind == u"folder"_s) {
            QVERIFY(QDir().mkpath(m_path));
        } else if (kind == u"huge"_s) {
            writeRaw(m_path, "{\"format\":1,\"values\":{}}");
            // The file is extended without allocating space, so the test needs no gigabyte of
            // disk.
            QCOMPARE(::truncate(path.constData(), 1LL << 30), 0); // sparse
        } else {
            // A valid document, padded with spaces: it would be accepted if it were read.
            QByteArray padded = "{\"format\":1,\"values\":{}}";
            // Padding to 4 * 1024 * 1024 + 1 bytes puts the file exactly one byte over a 4 MiB
            // limit.
            padded.append(4 * 1024 * 1024 + 1 - padded.size(), ' ');
            writeRaw(m_path, padded);
        }
        struct stat before {};
        // lstat does not follow a symlink, so the inode is that of the entry itself, ready to
        // compare after the move.
        QCOMPARE(::lstat(path.constData(), &before), 0);

        ::alarm(20); // a blocking open or an endless read ends the test instead of hanging it
        Preferences p(m_path);
        ::alarm(0);

        const QString aside = m_path + u".corrupt"_s;
        QCOMPARE(p.setAsidePath(), aside);
        struct stat moved {};
        QCOMPARE(::lstat(QFile::encodeName(aside).constData(), &moved), 0);
        QCOMPARE(moved.st_ino, before.st_ino); // the very entry found, a symlink as itself
        p.set(u"appKey"_s, u"NEW"_s);
        // A true result means the new file was written.
        QVERIFY(p.lastWrite());
        const QFileInfo fresh(m_path);
        QVERIFY(fresh.isFile() && !fresh.isSymLink());
        // In Qt's permission flags 0x0077 covers every group and other bit, so none may be set.
        QCOMPARE(fresh.permissions() & 0x0077, QFileDevice::Permissions()); // owner only
        QCOMPARE(Preferences(m_path).string(u"appKey"_s), std::optional<QString>(u"NEW"_s));
        // A folder set aside cannot be removed with QFile::remove.
        if (kind == u"folder"_s)
            QDir(aside).removeRecursively();
        else
            QFile::remove(aside);
    }

    void aSymlinkIsReadButItsTargetIsNeverWritten()
    {
        QDir().mkpath(QFileInfo(m_path).path());
        const QString target = m_dir.filePath(u"elsewhere.json"_s);
        const QByteArray stored = R"({"format":1,"values":{"appKey":{"t":"string","v":"OLD"}}})";
        writeRaw(target, stored);
        // Makes the preferences path a symlink to the target file.
        QVERIFY(QFile::link(target, m_path));
        Preferences p(m_path);
        QCOMPARE(p.string(u"appKey"_s), std::optional<QString>(u"OLD"_s));
        p.set(u"appKey"_s, u"NEW"_s);
        QFile original(target);
        QVERIFY(original.open(QIODevice::ReadOnly));
        // The target must keep its old bytes: the write replaced the link with a regular file, as
        // the next check shows.
        QCOMPARE(original.readAll(), stored);
        QVERIFY(!QFileInfo(m_path).isSymLink());
        QCOMPARE(Preferences(m_path).string(u"appKey"_s), std::optional<QString>(u"NEW"_s));
        QFile::remove(target);
    }

    void aKilledWriterNeverLeavesAHalfWrittenFile()
    {
        // A child process rewrites the file as fast as it can; it is killed at assorted moments
        // and the file must then always read completely.
        for (int round = 0; round < 12; ++round) {
            QProcess writer;
            writer.start(QCoreApplication::applicationFilePath(), {u"--write-loop"_s, m_path});
            // The child prints only after its first batch, so a complete file exists before any
            // kill.
            QVERIFY(writer.waitForReadyRead(10000)); // it has written at least once
            QTest::qWait(3 + round * 7);
            ::kill(pid_t(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished(10000));
            const Preferences p(m_path);
            // An empty path means the file read without being set aside.
            QVERIFY2(p.setAsidePath().isEmpty(), "the file was damaged by the kill");
            const auto counter = p.string(u"counter"_s);
            QVERIFY(counter.has_value());
            QCOMPARE(p.stringArray(u"payload"_s).value_or(QStringList()).size(), 200);
            // counter and check are written in the same batch, so a file mixing two rounds would
            // show them differ.
            QCOMPARE(p.string(u"check"_s), counter);
        }
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// A hand-written main, so the same binary can run either the tests or the writer child.
int main(int argc, char *argv[])
{
    // The writer loops forever and only ends when the parent kills it.
    if (argc == 3 && QByteArray(argv[1]) == "--write-loop") {
        Preferences p(QString::fromLocal8Bit(argv[2]));
        QStringList payload;
        for (int i = 0; i < 200; ++i)
            payload.append(u"value number %1 with some length to it"_s.arg(i));
        for (qint64 n = 0;; ++n) {
            {
                Preferences::Batch batch(p);
                p.set(u"counter"_s, QString::number(n));
                p.set(u"payload"_s, payload);
                p.set(u"check"_s, QString::number(n));
            }
            if (n == 0) {
                std::puts("written");
                std::fflush(stdout);
            }
        }
    }
    // Any other arguments run the tests as usual.
    QCoreApplication app(argc, argv);
    PreferencesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "PreferencesTest.moc"
