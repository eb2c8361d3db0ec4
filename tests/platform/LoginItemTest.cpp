/*
 * Each test gets a fresh temporary folder as the user's configuration home, so every login entry
 * it writes lands in that folder. The tests check four things: that enabling writes a desktop
 * entry file and disabling deletes it, that a blocked folder is reported as an error, how a
 * program path is quoted into the Exec value, and which program path is chosen for login.
 */
#include "platform/LoginItem.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace vantix;
using namespace Qt::StringLiterals;

// The autostart entry, written into a temporary configuration folder.
class LoginItemTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before each test; resetting the pointer deletes the previous temporary folder, so no
    // entry carries over between tests.
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        // Every path LoginItem works with follows this variable, as the entryPath comparison below
        // confirms.
        qputenv("XDG_CONFIG_HOME", m_home->path().toUtf8());
    }

    void enableWritesAndDisableRemovesTheEntry()
    {
        const QString path = m_home->filePath(u"autostart/vantix-bar.desktop"_s);
        QCOMPARE(LoginItem::entryPath(), path);
        QVERIFY(!LoginItem::isEnabled());

        QVERIFY(LoginItem::enable(u"/opt/vantix/bin/vantix-bar"_s));
        QVERIFY(LoginItem::isEnabled());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Split on newlines so each key can be matched as a whole line.
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        QCOMPARE(lines.first(), u"[Desktop Entry]"_s);
        QVERIFY(lines.contains(u"Type=Application"_s));
        QVERIFY(lines.contains(u"Exec=/opt/vantix/bin/vantix-bar"_s));

        // Enabled again with another program: one entry, the new program.
        QVERIFY(LoginItem::enable(u"/home/me/VANTIX.app/bin/vantix-bar"_s));
        // readAll left the position at the end, so the file is reopened to read the rewritten
        // content from the start.
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The surrounding newlines make the match cover the whole line, so a leftover or longer
        // Exec line would not pass.
        QVERIFY(QString::fromUtf8(file.readAll())
                    .contains(u"\nExec=/home/me/VANTIX.app/bin/vantix-bar\n"_s));

        QVERIFY(LoginItem::disable());
        QVERIFY(!LoginItem::isEnabled());
        QVERIFY(!QFile::exists(path));
        // Nothing to remove is no failure.
        QVERIFY(LoginItem::disable());
    }

    void unwritableFolderIsReported()
    {
        // A file where the folder should be: no entry can be made under it.
        QFile blocker(m_home->filePath(u"autostart"_s));
        // An empty regular file named autostart means the folder cannot be created, so enable must
        // fail.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const Status written = LoginItem::enable(u"/usr/bin/vantix-bar"_s);
        QVERIFY(!written);
        QVERIFY(written.error().message.contains(u"autostart"_s));
        QVERIFY(!LoginItem::isEnabled());
    }

    void execIsQuotedWhereThePathNeedsIt_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        // A path made only of plain characters is left bare, without quotes.
        QTest::newRow("plain") << u"/usr/bin/vantix-bar"_s << u"/usr/bin/vantix-bar"_s;
        QTest::newRow("blank") << u"/home/a b/vantix-bar"_s << u"\"/home/a b/vantix-bar\""_s;
        // Inside quotes " ` $ \ take a backslash; the string value then doubles backslashes.
        QTest::newRow("quote") << u"/x/\"q\"/bar"_s << u"\"/x/\\\\\"q\\\\\"/bar\""_s;
        QTest::newRow("dollar") << u"/x/$HOME/bar"_s << u"\"/x/\\\\$HOME/bar\""_s;
        // One backslash becomes four: it is escaped to two inside the quotes, and string escaping
        // then doubles both.
        QTest::newRow("backslash") << u"/x/a\\b"_s << u"\"/x/a\\\\\\\\b\""_s;
        // A percent sign is doubled, and the path is also quoted.
        QTest::newRow("percent") << u"/x/100%/bar"_s << u"\"/x/100%%/bar\""_s;
        QTest::newRow("non-ASCII") << u"/home/zoë/bar"_s << u"\"/home/zoë/bar\""_s;
    }
    void execIsQuotedWhereThePathNeedsIt()
    {
        QFETCH(QString, program);
        QFETCH(QString, exec);
        QCOMPARE(LoginItem::execValue(program), exec);
    }

    void currentProgramPrefersTheAppImage()
    {
        // Cleared so the first comparison sees the case with no AppImage at all.
        qunsetenv("APPIMAGE");
        QCOMPARE(LoginItem::currentProgram(), QCoreApplication::applicationFilePath());
        const QString image = m_home->filePath(u"VANTIX.AppImage"_s);
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // An AppImage path that names an existing file is preferred over the running binary.
        qputenv("APPIMAGE", image.toUtf8());
        QCOMPARE(LoginItem::currentProgram(), image);
        // One that no longer exists is not started at login.
        qputenv("APPIMAGE", m_home->filePath(u"gone.AppImage"_s).toUtf8());
        QCOMPARE(LoginItem::currentProgram(), QCoreApplication::applicationFilePath());
        // Cleared again so later tests do not inherit it.
        qunsetenv("APPIMAGE");
    }

private:
    std::unique_ptr<QTemporaryDir> m_home;
};

QTEST_GUILESS_MAIN(LoginItemTest)
#include "LoginItemTest.moc"
