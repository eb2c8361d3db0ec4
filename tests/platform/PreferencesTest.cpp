#include "platform/Preferences.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace vantix;
using namespace Qt::StringLiterals;

namespace {

void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Stores each kind of value under a key named after it.
void storeOneOfEach(Preferences &p)
{
    Preferences::Batch batch(p);
    p.set(u"string"_s, u"text"_s);
    p.set(u"numericString"_s, u"42.5"_s);
    p.set(u"strings"_s, QStringList{u"b"_s, u"a"_s});
    p.set(u"mixed"_s, QVariantList{u"a"_s, 3.0});
    p.setDouble(u"number"_s, -5);
    p.set(u"flag"_s, true);
    p.set(u"data"_s, QByteArray("\x00\x01[]", 4));
    p.set(u"date"_s, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC));
}

} // namespace

class PreferencesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { QVERIFY(m_dir.isValid()); m_path = m_dir.filePath(u"VANTIX/preferences.json"_s); QFile::remove(m_path); }

    void readsEachKindByItsRules()
    {
        {
            Preferences p(m_path);
            storeOneOfEach(p);
        }
        const Preferences p(m_path); // everything read back from the file
        QCOMPARE(p.string(u"string"_s), std::optional<QString>(u"text"_s));
        QCOMPARE(p.string(u"number"_s), std::optional<QString>(u"-5"_s));
        QCOMPARE(p.string(u"strings"_s), std::nullopt);
        QCOMPARE(p.string(u"missing"_s), std::nullopt);
        QCOMPARE(p.stringArray(u"strings"_s), std::optional<QStringList>({u"b"_s, u"a"_s}));
        QCOMPARE(p.stringArray(u"mixed"_s), std::nullopt);
        QCOMPARE(p.stringArray(u"string"_s), std::nullopt);
        QCOMPARE(p.doubleValue(u"number"_s), -5.0);
        QCOMPARE(p.doubleValue(u"numericString"_s), 42.5);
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
        QCOMPARE(QFileInfo(m_path).permissions(),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        QCOMPARE(QDir(QFileInfo(m_path).path()).entryList(QDir::Files), QStringList{u"preferences.json"_s});
    }

    void anUnreadableFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("\x01\x02garbage");
        QTest::newRow("truncated") << QByteArray("{\"format\":1,\"values\":{\"appKey\":{\"t\":\"str");
        QTest::newRow("wrong shape") << QByteArray("[1,2,3]");
        QTest::newRow("bad tagged value") << QByteArray("{\"values\":{\"k\":{\"t\":\"date\",\"v\":\"yesterday\"}}}");
    }

    void anUnreadableFileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QDir().mkpath(QFileInfo(m_path).path());
        writeRaw(m_path, content);
        Preferences p(m_path);
        QCOMPARE(p.string(u"appKey"_s), std::nullopt);
        QCOMPARE(p.setAsidePath(), m_path + u".corrupt"_s);
        p.set(u"appKey"_s, u"NEW"_s);
        QFile aside(m_path + u".corrupt"_s);
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), content); // the user's old file is still there, untouched
        QCOMPARE(Preferences(m_path).string(u"appKey"_s), std::optional<QString>(u"NEW"_s));
        QFile::remove(m_path + u".corrupt"_s);
    }

    void aKilledWriterNeverLeavesAHalfWrittenFile()
    {
        // A child process rewrites the file as fast as it can; it is killed at assorted moments
        // and the file must then always read completely.
        for (int round = 0; round < 12; ++round) {
            QProcess writer;
            writer.start(QCoreApplication::applicationFilePath(), {u"--write-loop"_s, m_path});
            QVERIFY(writer.waitForReadyRead(10000)); // it has written at least once
            QTest::qWait(3 + round * 7);
            ::kill(pid_t(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished(10000));
            const Preferences p(m_path);
            QVERIFY2(p.setAsidePath().isEmpty(), "the file was damaged by the kill");
            const auto counter = p.string(u"counter"_s);
            QVERIFY(counter.has_value());
            QCOMPARE(p.stringArray(u"payload"_s).value_or(QStringList()).size(), 200);
            QCOMPARE(p.string(u"check"_s), counter);
        }
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

int main(int argc, char *argv[])
{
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
    QCoreApplication app(argc, argv);
    PreferencesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "PreferencesTest.moc"
