/*
 * Tests the text and choice rules behind the tray menu and settings window: refresh minutes,
 * title-cased category names, instrument titles, which instrument an alert falls back to, the
 * empty-list hint and which addresses may be opened. Each rule is a free function checked against
 * data-driven rows or direct comparisons; instruments are built with the helper below so expected
 * titles follow from their id alone.
 */
#include "settings/SettingsRules.h"
#include "model/Formatting.h"
#include "platform/WebAddress.h"

#include <QtTest>

#include <limits>

using namespace vantix;
using namespace Qt::StringLiterals;

namespace {
// Without a symbol, the symbol is the upper-cased id, so named("b") has symbol "B" and name "Name
// b".
Instrument named(const QString &id, const QString &symbol = {})
{
    Instrument instrument;
    instrument.id = id;
    instrument.symbol = symbol.isEmpty() ? id.toUpper() : symbol;
    instrument.name = u"Name "_s + id;
    instrument.icon = u"\u25C6"_s;
    return instrument;
}
} // namespace

// The text rules of the tray menu and the settings window.
class SettingsRulesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Rows expect seconds divided by 60 and truncated towards zero, so 90 gives 1, 59 gives 0 and
    // -90 gives -1; 6e17 gives 1e16. NaN, infinity and values past the 64-bit range show an en
    // dash instead of a number.
    void refreshMinutes_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("an hour") << 3600.0 << u"60"_s;
        QTest::newRow("ninety seconds") << 90.0 << u"1"_s;
        QTest::newRow("under a minute") << 59.0 << u"0"_s;
        QTest::newRow("negative truncates towards zero") << -90.0 << u"-1"_s;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << u"\u2013"_s;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << u"\u2013"_s;
        QTest::newRow("beyond 64 bits") << 1e300 << u"\u2013"_s;
        QTest::newRow("large but within 64 bits") << 6e17 << u"10000000000000000"_s;
    }
    void refreshMinutes()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(refreshMinutesText(seconds), text);
    }

    // Each word gets an upper-case first letter and lower-case rest; a hyphen starts a new word,
    // and a word starting with a digit such as "24h" keeps its letters lower-case.
    void capitalizesEachWord_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("shown");
        QTest::newRow("lower") << u"us equities"_s << u"Us Equities"_s;
        QTest::newRow("upper") << u"PRECIOUS METALS"_s << u"Precious Metals"_s;
        QTest::newRow("hyphen and digits") << u"fx-MAJORS 24h"_s << u"Fx-Majors 24h"_s;
        QTest::newRow("accents") << u"énergie ÉOLIENNE"_s << u"Énergie Éolienne"_s;
        // A letter outside the basic plane is stored as a surrogate pair and must be upper-cased
        // as one code point, not as two separate UTF-16 units.
        QTest::newRow("outside the basic plane") << u"\U00010428x"_s << u"\U00010400x"_s;
        QTest::newRow("empty") << QString() << QString();
    }
    void capitalizesEachWord()
    {
        QFETCH(QString, category);
        QFETCH(QString, shown);
        QCOMPARE(capitalizedWords(category), shown);
    }

    // A title is the icon, the name and the symbol in parentheses; an unknown id falls back to the
    // first instrument, and an empty list shows "Choose Symbol".
    void instrumentTitleAndMenuFace()
    {
        const QList<Instrument> list{named(u"a"_s), named(u"b"_s)};
        QCOMPARE(instrumentTitle(list[1]), u"\u25C6 Name b (B)"_s);
        QCOMPARE(menuFaceTitle(u"b"_s, list), u"\u25C6 Name b (B)"_s);
        QCOMPARE(menuFaceTitle(u"missing"_s, list), u"\u25C6 Name a (A)"_s);
        QCOMPARE(menuFaceTitle(u"a"_s, {}), u"Choose Symbol"_s);
    }

    // The chosen id is kept only if the catalogue still contains it; otherwise the first selected
    // instrument is used, then the first catalogue entry, and an empty catalogue gives an empty
    // id.
    void effectiveAlertInstrument_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("catalogue");
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<QString>("effective");
        QTest::newRow("chosen and known")
            << u"c"_s << QStringList{u"a"_s, u"b"_s, u"c"_s} << QStringList{u"b"_s} << u"c"_s;
        QTest::newRow("chosen but gone: first selected")
            << u"z"_s << QStringList{u"a"_s, u"b"_s, u"c"_s} << QStringList{u"b"_s, u"c"_s}
            << u"b"_s;
        QTest::newRow("untouched: first selected")
            << QString() << QStringList{u"a"_s, u"b"_s} << QStringList{u"b"_s} << u"b"_s;
        QTest::newRow("nothing selected: first of the catalogue")
            << QString() << QStringList{u"a"_s, u"b"_s} << QStringList{} << u"a"_s;
        QTest::newRow("no catalogue") << u"a"_s << QStringList{} << QStringList{} << QString();
    }
    void effectiveAlertInstrument()
    {
        QFETCH(QString, chosen);
        QFETCH(QStringList, catalogue);
        QFETCH(QStringList, selected);
        QFETCH(QString, effective);
        QList<Instrument> instruments;
        QList<Instrument> options;
        // Options are added in catalogue order, so "first selected" means the first selected id in
        // catalogue order, not in the order of the selected list.
        for (const auto &id : catalogue) {
            instruments.append(named(id));
            if (selected.contains(id))
                options.append(named(id));
        }
        QCOMPARE(effectiveAlertInstrumentID(chosen, instruments, options), effective);
    }

    void noInstrumentsTextAddsTheError()
    {
        const QString hint =
            u"No instruments loaded yet. Save a valid app key to load your VANTIX.app watchlist."_s;
        // A missing error and an empty error both give the hint alone; a real error follows it
        // after a blank line.
        QCOMPARE(noInstrumentsText(std::nullopt), hint);
        QCOMPARE(noInstrumentsText(QString()), hint);
        QCOMPARE(noInstrumentsText(u"Bad key."_s), hint + u"\n\nBad key."_s);
    }

    void onlyWebAddressesOpen_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("web");
        // Only http and https addresses that have a host count as web addresses, with the scheme
        // matched regardless of case.
        QTest::newRow("https") << u"https://vantix.example/account?t=1"_s << true;
        QTest::newRow("http, upper case") << u"HTTP://127.0.0.1:8787/account"_s << true;
        QTest::newRow("file") << u"file:///etc/passwd"_s << false;
        QTest::newRow("script") << u"javascript:alert(1)"_s << false;
        QTest::newRow("custom handler") << u"steam://run/1"_s << false;
        QTest::newRow("no host") << u"https:///path"_s << false;
        QTest::newRow("relative") << u"/account"_s << false;
    }
    void onlyWebAddressesOpen()
    {
        QFETCH(QString, address);
        QFETCH(bool, web);
        QCOMPARE(isWebAddress(QUrl(address)), web);
    }
};

QTEST_GUILESS_MAIN(SettingsRulesTest)
#include "SettingsRulesTest.moc"
