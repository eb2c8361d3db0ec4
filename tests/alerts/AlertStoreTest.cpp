/*
 * Tests how price alerts are stored in the preferences file and how AppState adds, removes and
 * persists them. init gives each test, and each data row, a numbered preferences path in one
 * temporary directory, so every case starts without a file. The storage tests write raw bytes with
 * Preferences and read them back through AppSettingsStore and decodePriceAlerts, or they write
 * through the store and inspect the JSON. The state tests point an AppState at a local
 * TestHttpServer whose scripted responses supply the catalogue and quotes. They then check
 * lastError, the priceAlertsChanged signal and what reached the file.
 */
#include "AlertFixtures.h"
#include "state/AppSettingsStore.h"
#include "state/AppState.h"
#include "Await.h"
#include "alerts/PriceAlertCodec.h"
#include "TestHttpServer.h"

#include <QDBusConnection>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

using namespace vantix;
using namespace Qt::StringLiterals;

namespace {

// Expected user-facing error for a target price that cannot be read.
const QString kInvalidPrice = u"Enter a valid alert price."_s;
// Expected error when the instrument id is not in the loaded catalogue.
const QString kNoInstrument = u"Choose an instrument for the alert."_s;
// Expected error left by a refresh in which some quotes came back without a price.
const QString kUnavailable = u"Some quotes are currently unavailable from VANTIX.app."_s;

// What a fresh read of the preferences file holds under "priceAlerts".
std::optional<QByteArray> storedBytes(const QString &path)
{
    return Preferences(path).data(keys::priceAlerts);
}

// A missing key gives empty bytes, and QJsonDocument::fromJson turns empty or invalid bytes into a
// null document whose array is empty. Either way this returns an empty array.
QJsonArray storedArray(const QString &path)
{
    return QJsonDocument::fromJson(storedBytes(path).value_or(QByteArray())).array();
}

} // namespace

class AlertStoreTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The server listens once for the whole class. Each test scripts its own responses onto it.
    void initTestCase() { QVERIFY(m_server.listen()); }

    void init()
    {
        QVERIFY(m_dir.isValid());
        // The counter is incremented before formatting, so the paths run prefs-1.json,
        // prefs-2.json and so on, and a new file is never one an earlier case wrote.
        m_path = m_dir.filePath(u"prefs-%1.json"_s.arg(++m_counter));
    }

    // ---- The stored form --------------------------------------------------------------

    void readsTheStoredListStrictly_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("count"); // -1: the whole list reads as empty
        QTest::addColumn<double>("firstTarget");
        // A valid element reused across rows. Rows that append a bad element after it show that
        // one bad element discards the whole list, this good one included.
        const QByteArray good =
            R"({"id":"1","instrumentID":"a","direction":"above","targetPrice":100.5})";
        QTest::newRow("two alerts")
            << "[" + good + R"(,{"id":"2","instrumentID":"b","direction":"below","targetPrice":7}])"
            << 2 << 100.5;
        QTest::newRow("empty array") << QByteArray("[]") << 0 << 0.0;
        QTest::newRow("member order does not matter")
            << QByteArray(R"([{"targetPrice":3,"direction":"below","instrumentID":"a","id":"1"}])")
            << 1 << 3.0;
        QTest::newRow("extra member ignored")
            << QByteArray(
                   R"([{"id":"1","instrumentID":"a","direction":"above","targetPrice":5,"note":"x"}])")
            << 1 << 5.0;
        QTest::newRow("integer target reads as a double")
            << QByteArray(
                   R"([{"id":"1","instrumentID":"a","direction":"above","targetPrice":2500}])")
            << 1 << 2500.0;
        // The wrong case in "Above" is enough to make the whole stored list unreadable.
        QTest::newRow("direction Above")
            << "[" + good + R"(,{"id":"2","instrumentID":"b","direction":"Above","targetPrice":7}])"
            << -1 << 0.0;
        // Member names must match exactly, so "instrumentId" counts as a missing "instrumentID".
        QTest::newRow("instrumentId spelled the service's way")
            << "[" + good + R"(,{"id":"2","instrumentId":"b","direction":"below","targetPrice":7}])"
            << -1 << 0.0;
        QTest::newRow("target as a string")
            << QByteArray(
                   R"([{"id":"1","instrumentID":"a","direction":"above","targetPrice":"2500"}])")
            << -1 << 0.0;
        QTest::newRow("target null")
            << QByteArray(
                   R"([{"id":"1","instrumentID":"a","direction":"above","targetPrice":null}])")
            << -1 << 0.0;
        // 1e400 cannot be held in a double, so the element is refused rather than read as
        // infinity.
        QTest::newRow("target beyond a double")
            << QByteArray(
                   R"([{"id":"1","instrumentID":"a","direction":"above","targetPrice":1e400}])")
            << -1 << 0.0;
        QTest::newRow("id missing")
            << QByteArray(R"([{"instrumentID":"a","direction":"above","targetPrice":1}])") << -1
            << 0.0;
        QTest::newRow("id a number")
            << QByteArray(R"([{"id":1,"instrumentID":"a","direction":"above","targetPrice":1}])")
            << -1 << 0.0;
        QTest::newRow("direction missing")
            << QByteArray(R"([{"id":"1","instrumentID":"a","targetPrice":1}])") << -1 << 0.0;
        QTest::newRow("element not an object") << "[" + good + ",1]" << -1 << 0.0;
        QTest::newRow("not an array") << good << -1 << 0.0;
        QTest::newRow("not JSON") << QByteArray("[{") << -1 << 0.0;
        QTest::newRow("trailing garbage") << "[" + good + "]x" << -1 << 0.0;
        QTest::newRow("empty data") << QByteArray() << -1 << 0.0;
    }

    // The same bytes are checked two ways. The store turns any failure into an empty list, hence
    // max(count, 0). decodePriceAlerts returns nullopt on failure, which tells a broken value
    // apart from a valid empty array.
    void readsTheStoredListStrictly()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, count);
        QFETCH(double, firstTarget);
        Preferences(m_path).set(keys::priceAlerts, stored);
        const QList<PriceAlert> alerts = AppSettingsStore(m_path).priceAlerts();
        QCOMPARE(alerts.size(), std::max(count, 0));
        if (count > 0)
            QCOMPARE(alerts.first().targetPrice, firstTarget);
        QCOMPARE(decodePriceAlerts(stored).has_value(), count >= 0);
    }

    // No file at all reads as no alerts. The second half stores valid JSON as a string, and that
    // also reads as empty, so the stored value's type matters as well as its text.
    void aMissingOrMistypedValueReadsAsNoAlerts()
    {
        QCOMPARE(AppSettingsStore(m_path).priceAlerts(), QList<PriceAlert>());
        // The right JSON stored as a string instead of data.
        Preferences(m_path).set(
            keys::priceAlerts,
            u"[{\"id\":\"1\",\"instrumentID\":\"a\",\"direction\":\"above\",\"targetPrice\":1}]"_s);
        QCOMPARE(AppSettingsStore(m_path).priceAlerts(), QList<PriceAlert>());
    }

    void writesWholeCompactListsThatReadBackEqual()
    {
        // Duplicate ids, non-ASCII text, embedded quotes, and very small and very large targets
        // must all survive a write and read back equal, in the same order.
        const QList<PriceAlert> alerts{
            {u"B-2"_s, u"é-instrument"_s, PriceAlertDirection::below, 0.1},
            {u"A-1"_s, u"a"_s, PriceAlertDirection::above, 123456789.123456},
            {u"B-2"_s, u"a"_s, PriceAlertDirection::above, 1e-7},
            {u"C-3"_s, u"a\"quoted\""_s, PriceAlertDirection::below, 2500}};
        AppSettingsStore(m_path).setPriceAlerts(alerts);
        QCOMPARE(AppSettingsStore(m_path).priceAlerts(), alerts);

        const QByteArray bytes = *storedBytes(m_path);
        // The bytes must be compact JSON: no newlines and no blanks after colons or commas.
        QVERIFY2(!bytes.contains('\n') && !bytes.contains(": ") && !bytes.contains(", "), bytes);
        const QJsonArray array = QJsonDocument::fromJson(bytes).array();
        QCOMPARE(array.size(), 4);
        const QJsonObject first = array.first().toObject();
        // QJsonObject::keys returns keys in sorted order, so this checks which members an element
        // has, not their order in the file.
        QCOMPARE(first.keys(),
                 (QStringList{u"direction"_s, u"id"_s, u"instrumentID"_s, u"targetPrice"_s}));
        QCOMPARE(first.value(u"direction"_s), QJsonValue(u"below"_s));
        // An integral target is still written as a JSON number.
        QVERIFY(first.value(u"targetPrice"_s).isDouble());

        // Writing an empty list stores "[]" rather than leaving the earlier value or an empty
        // value.
        AppSettingsStore(m_path).setPriceAlerts({});
        QCOMPARE(*storedBytes(m_path), QByteArray("[]"));
        QCOMPARE(AppSettingsStore(m_path).priceAlerts(), QList<PriceAlert>());
    }

    // JSON has no number for infinity or NaN. The expected read-back holds only the two finite
    // alerts, in their original order, so these elements must not make the stored list unreadable.
    void skipsTargetsJsonCannotHoldSoTheRestStaysReadable()
    {
        const PriceAlert kept{u"1"_s, u"a"_s, PriceAlertDirection::above, 5};
        const PriceAlert alsoKept{u"3"_s, u"a"_s, PriceAlertDirection::below, 4};
        AppSettingsStore(m_path).setPriceAlerts(
            {kept,
             {u"2"_s, u"a"_s, PriceAlertDirection::above, std::numeric_limits<double>::infinity()},
             {u"4"_s, u"a"_s, PriceAlertDirection::above, std::numeric_limits<double>::quiet_NaN()},
             alsoKept});
        QCOMPARE(AppSettingsStore(m_path).priceAlerts(), (QList<PriceAlert>{kept, alsoKept}));
    }

    // Each row is valid JSON that the strict decoder refuses.
    void anUnreadableValueStaysUntilTheNextWrite_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("Above") << QByteArray(
            R"([{"id":"1","instrumentID":"a","direction":"Above","targetPrice":1}])");
        QTest::newRow("instrumentId")
            << QByteArray(R"([{"id":"1","instrumentId":"a","direction":"above","targetPrice":1}])");
        QTest::newRow("string target") << QByteArray(
            R"([{"id":"1","instrumentID":"a","direction":"above","targetPrice":"1"}])");
    }

    void anUnreadableValueStaysUntilTheNextWrite()
    {
        QFETCH(QByteArray, stored);
        Preferences(m_path).set(keys::priceAlerts, stored);
        // The state starts with no alerts and leaves the unreadable bytes on disk untouched, as
        // the next check shows.
        AppState state(environment());
        QVERIFY(state.priceAlerts().isEmpty());
        QCOMPARE(storedBytes(m_path), stored);
        // Any persist step writes the current, empty list over it.
        state.removePriceAlert(u"none"_s);
        QCOMPARE(storedBytes(m_path), QByteArray("[]"));
    }

    // An extra member is accepted on reading, but the next write is rebuilt from the in-memory
    // alerts, so the member is lost.
    void anExtraMemberIsDroppedOnTheNextWrite()
    {
        Preferences(m_path).set(
            keys::priceAlerts,
            QByteArray(
                R"([{"note":"mine","id":"X","instrumentID":"a","direction":"below","targetPrice":2500}])"));
        AppState state(environment());
        QCOMPARE(state.priceAlerts(),
                 (QList<PriceAlert>{{u"X"_s, u"a"_s, PriceAlertDirection::below, 2500.0}}));
        state.removePriceAlert(u"none"_s);
        const QJsonArray array = storedArray(m_path);
        QCOMPARE(array.size(), 1);
        // QJsonObject comparison ignores member order, so this checks that only the four known
        // members remain and that their values are right.
        QCOMPARE(array.first().toObject(), (QJsonObject{{u"id"_s, u"X"_s},
                                                        {u"instrumentID"_s, u"a"_s},
                                                        {u"direction"_s, u"below"_s},
                                                        {u"targetPrice"_s, 2500}}));
    }

    // ---- Adding and removing through the state ------------------------------------------

    void addsAlertsOrSaysWhyNot_data()
    {
        // Per the rows, the price text is checked before the instrument, and the instrument must
        // be in the loaded catalogue by exact, case-sensitive id.
        QTest::addColumn<QString>("instrumentID");
        QTest::addColumn<QString>("text");
        // The target column is read only on accepted rows.
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::addColumn<double>("target");
        QTest::newRow("dollars and commas") << u"a"_s << u"$1,234.50"_s << QString() << 1234.5;
        QTest::newRow("blanks around") << u"b"_s << u" 75 "_s << QString() << 75.0;
        QTest::newRow("comma is no decimal point") << u"a"_s << u"1,5"_s << QString() << 15.0;
        // The row name calls c unselected, yet an alert on it is still accepted, so being in the
        // catalogue is enough.
        QTest::newRow("unselected instrument of the catalogue")
            << u"c"_s << u"1e3"_s << QString() << 1000.0;
        QTest::newRow("zero") << u"a"_s << u"0"_s << kInvalidPrice << 0.0;
        QTest::newRow("negative") << u"a"_s << u"-5"_s << kInvalidPrice << 0.0;
        QTest::newRow("empty") << u"a"_s << QString() << kInvalidPrice << 0.0;
        QTest::newRow("infinity") << u"a"_s << u"inf"_s << kInvalidPrice << 0.0;
        QTest::newRow("not a number") << u"a"_s << u"nan"_s << kInvalidPrice << 0.0;
        // Both the instrument and the price are bad here, and the price error is the one reported.
        QTest::newRow("price checked before instrument")
            << u"zzz"_s << u"abc"_s << kInvalidPrice << 0.0;
        QTest::newRow("instrument not in the catalogue")
            << u"zzz"_s << u"5"_s << kNoInstrument << 0.0;
        QTest::newRow("empty instrument") << QString() << u"5"_s << kNoInstrument << 0.0;
        // "A" does not match the catalogue's "a".
        QTest::newRow("instrument ids are case-sensitive")
            << u"A"_s << u"5"_s << kNoInstrument << 0.0;
    }

    void addsAlertsOrSaysWhyNot()
    {
        QFETCH(QString, instrumentID);
        QFETCH(QString, text);
        QFETCH(QString, error);
        QFETCH(double, target);

        // A selected instrument without a price leaves an error standing before the add.
        AppState state(environment());
        loadCatalogue(state, u"a=10 b=20 d=- c!=5"_s);
        QCOMPARE(state.lastError(), kUnavailable);
        // An absent value counts as empty bytes, so the unchanged-file check below also covers a
        // file that was never written.
        const QByteArray storedBefore = storedBytes(m_path).value_or(QByteArray());
        QSignalSpy alertsChanged(&state, &AppState::priceAlertsChanged);

        state.addPriceAlert(instrumentID, PriceAlertDirection::below, text);

        // A refused add replaces lastError with its reason, adds nothing, emits no signal and
        // leaves the file as it was.
        if (!error.isEmpty()) {
            QCOMPARE(state.lastError(), error);
            QVERIFY(state.priceAlerts().isEmpty());
            QCOMPARE(alertsChanged.size(), 0);
            QCOMPARE(storedBytes(m_path).value_or(QByteArray()), storedBefore);
            return;
        }
        // A successful add leaves the earlier refresh error in place rather than clearing it.
        QCOMPARE(state.lastError(), kUnavailable);
        QCOMPARE(alertsChanged.size(), 1);
        QCOMPARE(state.priceAlerts().size(), 1);
        const PriceAlert alert = state.priceAlerts().first();
        // The new id must be upper-case hexadecimal in 8-4-4-4-12 groups.
        QVERIFY2(
            QRegularExpression(u"^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"_s)
                .match(alert.id)
                .hasMatch(),
            qPrintable(alert.id));
        // Apart from the generated id, the stored alert is exactly the instrument, direction and
        // parsed target that were given.
        QCOMPARE(alert, (PriceAlert{alert.id, instrumentID, PriceAlertDirection::below, target}));
        // Persisted at once, together with the other settings.
        QCOMPARE(AppSettingsStore(m_path).priceAlerts(), state.priceAlerts());
        QCOMPARE(Preferences(m_path).string(keys::installID), state.installID());
    }

    void anEmptyCatalogueRefusesTheInstrument()
    {
        // No refresh has run, so the catalogue is empty and even a known id such as a is refused.
        AppState state(environment());
        state.addPriceAlert(u"a"_s, PriceAlertDirection::above, u"5"_s);
        QCOMPARE(state.lastError(), kNoInstrument);
        // With bad text, the price error still wins over the missing instrument.
        state.addPriceAlert(u"a"_s, PriceAlertDirection::above, u"five"_s);
        QCOMPARE(state.lastError(), kInvalidPrice);
        QVERIFY(state.priceAlerts().isEmpty());
    }

    void theSameAlertTwiceIsTwoAlertsAppended()
    {
        AppState state(environment());
        loadCatalogue(state, u"a=10"_s);
        // This refresh leaves no error behind, so the adds below start from a clear lastError.
        QCOMPARE(state.lastError(), std::nullopt);
        state.addPriceAlert(u"a"_s, PriceAlertDirection::above, u"11"_s);
        state.addPriceAlert(u"b"_s, PriceAlertDirection::below, u"9"_s);
        state.addPriceAlert(u"a"_s, PriceAlertDirection::above, u"11"_s);
        QCOMPARE(state.lastError(), std::nullopt);
        const auto alerts = state.priceAlerts();
        QCOMPARE(alerts.size(), 3);
        QCOMPARE(alerts[0].instrumentID, u"a"_s);
        QCOMPARE(alerts[1].instrumentID, u"b"_s);
        QCOMPARE(alerts[2].targetPrice, 11.0);
        // The same instrument, direction and text added twice makes two alerts with different ids,
        // appended in the order they were added.
        QVERIFY(alerts[0].id != alerts[2].id);
        QCOMPARE(AppSettingsStore(m_path).priceAlerts(), alerts);
    }

    void removesEveryAlertWithTheIdAndPersists()
    {
        const PriceAlert one{u"1"_s, u"a"_s, PriceAlertDirection::above, 1};
        const PriceAlert two{u"2"_s, u"b"_s, PriceAlertDirection::below, 2};
        const PriceAlert twoAgain{u"2"_s, u"c"_s, PriceAlertDirection::above, 3};
        const PriceAlert three{u"3"_s, u"c"_s, PriceAlertDirection::below, 4};
        AppSettingsStore(m_path).setPriceAlerts({one, two, three, twoAgain});
        AppState state(environment());
        QSignalSpy alertsChanged(&state, &AppState::priceAlertsChanged);

        // Both alerts with id 2 go, even though they are on different instruments. The rest keep
        // their order.
        state.removePriceAlert(u"2"_s);
        QCOMPARE(state.priceAlerts(), (QList<PriceAlert>{one, three}));
        QCOMPARE(AppSettingsStore(m_path).priceAlerts(), (QList<PriceAlert>{one, three}));

        // An unknown id changes nothing, but the persist step still runs: the install id
        // generated at creation reaches the file with it.
        QFile::remove(m_path);
        // "1 " with a trailing blank does not match id 1, so ids are compared exactly and the list
        // stays the same.
        state.removePriceAlert(u"1 "_s);
        QCOMPARE(state.priceAlerts(), (QList<PriceAlert>{one, three}));
        QCOMPARE(AppSettingsStore(m_path).priceAlerts(), (QList<PriceAlert>{one, three}));
        QCOMPARE(Preferences(m_path).string(keys::installID), state.installID());
        // Only the removal that changed the list was announced.
        QCOMPARE(alertsChanged.size(), 1);
    }

    void findsTheInstrumentOfAnAlert()
    {
        AppState state(environment());
        const PriceAlert onB{u"1"_s, u"b"_s, PriceAlertDirection::above, 1};
        // Before any refresh the catalogue is empty, so no instrument can be found.
        QCOMPARE(state.instrument(onB), std::nullopt);
        loadCatalogue(state, u"a=10"_s);
        // After loading, b is found by the alert's instrument id.
        QCOMPARE(state.instrument(onB), alertfixtures::instrument(u"b"_s));
        // An id missing from the catalogue gives nullopt rather than an error.
        QCOMPARE(state.instrument({u"2"_s, u"zzz"_s, PriceAlertDirection::above, 1}), std::nullopt);
    }

    // This test runs with a session bus address where nothing listens.
    void withoutASessionBusAlertsStillWorkAndNothingIsReported()
    {
        // Checks the precondition that no session bus is reachable.
        QVERIFY(!QDBusConnection::sessionBus().isConnected());
        AppSettingsStore(m_path).setPriceAlerts(
            {{u"X"_s, u"a"_s, PriceAlertDirection::above, 100}});
        // Three scripted refreshes for a: 99, then 101, then 99. Alert X is above 100, and the
        // below-100 alert is added after the first refresh. So the second refresh crosses X (99 to
        // 101) and the third crosses the new alert (101 to 99).
        alertfixtures::script(m_server, QStringList{u"a=99"_s, u"a=101"_s, u"a=99"_s});
        AppState state(environment());
        QSignalSpy finished(&state, &AppState::refreshFinished);

        awaitTask(state.refresh());
        state.addPriceAlert(u"a"_s, PriceAlertDirection::below, u"100"_s);
        // Adding an alert without a session bus must leave no error.
        QCOMPARE(state.lastError(), std::nullopt);
        awaitTask(state.refresh()); // crosses X
        QCOMPARE(state.lastError(), std::nullopt);
        awaitTask(state.refresh()); // crosses the new one
        QCOMPARE(state.lastError(), std::nullopt);
        // Each of the three refreshes must finish and report success in its first argument, even
        // though no notification could be delivered.
        QCOMPARE(finished.size(), 3);
        for (const auto &arguments : finished)
            QCOMPARE(arguments.first().toBool(), true);
        QCOMPARE(state.priceAlerts().size(), 2);
        // The state keeps the latest scripted price, 99.
        QCOMPARE(state.quotes().first().price, 99.0);
    }

private:
    // Points the state at this test's own preferences file and at the local server.
    AppState::Environment environment() const
    {
        AppState::Environment environment;
        environment.preferencesPath = m_path;
        environment.serviceBaseURL = m_server.url();
        return environment;
    }

    // Scripts one response, runs one refresh and waits for it. The refresh must succeed and leave
    // exactly three instruments, which the callers' expectations about a, b and c rely on.
    void loadCatalogue(AppState &state, const QString &step)
    {
        alertfixtures::script(m_server, QStringList{step});
        QSignalSpy finished(&state, &AppState::refreshFinished);
        awaitTask(state.refresh());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(state.instruments().size(), 3);
    }

    // Shared by all tests. Each test's file lives inside it, so every file is removed together
    // with the directory.
    QTemporaryDir m_dir;
    QString m_path;
    // Serves the bootstrap documents each test scripts.
    TestHttpServer m_server;
    // Numbers the preferences files, and is bumped once per test and per data row in init.
    int m_counter = 0;
};

// Supplies main with a QCoreApplication and no GUI. The .moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(AlertStoreTest)
#include "AlertStoreTest.moc"
