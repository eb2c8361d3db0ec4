/*
 * Tests the wire format for the bootstrap document and three small documents. A sample document is
 * encoded to JSON bytes and then edited with fixtures::edited, so the tests can check round trips
 * and the rejection of malformed fields. Each rejection must be a Decoding error whose message
 * names the JSON path at fault. Decoded documents are then converted with toAppPayload, and the
 * resulting snapshots, unavailable IDs and stale and simulated flags are checked.
 */
#include "PayloadFixtures.h"
#include "protocol/WireFormats.h"

#include <QJsonArray>
#include <QtTest>

using namespace vantix;
using namespace Qt::StringLiterals;

namespace {

// Returns a copy of the quote; edits only take effect after setQuote puts them back.
QJsonObject quoteAt(QJsonObject &document, int index)
{
    return document[u"quotes"_s].toArray().at(index).toObject();
}

// toArray gives a copy, so the edited array must be assigned back into the document.
void setQuote(QJsonObject &document, int index, const QJsonObject &quote)
{
    QJsonArray quotes = document[u"quotes"_s].toArray();
    quotes[index] = quote;
    document[u"quotes"_s] = quotes;
}

// Three instruments with two of them selected; quote a has price 10 and previous close 9, and
// quote b has price 20.
wire::BootstrapResponse sample()
{
    return fixtures::document({u"a"_s, u"b"_s, u"c"_s}, {u"a"_s, u"b"_s},
                              {fixtures::quote(u"a"_s, 10, 9), fixtures::quote(u"b"_s, 20)});
}

} // namespace

class WireFormatsTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTripsThroughTheSharedDefinition()
    {
        const auto document = sample();
        auto decoded = wire::decodeBootstrap(wire::encode(document));
        QVERIFY2(decoded.ok(), qPrintable(decoded.ok() ? QString() : decoded.error().message));
        QCOMPARE(decoded.value(), document);
    }

    void rejectsBrokenDocuments_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("path");
        using Mutate = std::function<void(QJsonObject &)>;
        // Applies a mutation to the sample's JSON and returns the edited body bytes.
        auto make = [](Mutate mutate) { return fixtures::edited(sample(), mutate); };

        QTest::newRow("empty body") << QByteArray() << u"empty"_s;
        // Cutting the body at 40 bytes leaves it mid-object, and the parse error reports a byte
        // offset.
        QTest::newRow("truncated") << wire::encode(sample()).left(40) << u"at byte"_s;
        QTest::newRow("top level array") << QByteArray("[]") << u"not a JSON object"_s;
        QTest::newRow("refresh as text") << make([](QJsonObject &d) {
            d[u"nextClientRefreshSeconds"_s] = u"300"_s;
        }) << u"nextClientRefreshSeconds is not a number"_s;
        QTest::newRow("installId null") << make([](QJsonObject &d) {
            d[u"installId"_s] = QJsonValue::Null;
        }) << u"installId is missing"_s;
        QTest::newRow("account without email") << make([](QJsonObject &d) {
            d[u"account"_s] = QJsonObject();
        }) << u"account.email is missing"_s;
        QTest::newRow("selection holds a number") << make([](QJsonObject &d) {
            d[u"selectedInstrumentIds"_s] = QJsonArray{u"a"_s, 2};
        }) << u"selectedInstrumentIds[1] is not a string"_s;
        // A number is not accepted where a boolean is required, even when it is 1.
        QTest::newRow("enabledByDefault is 1") << make([](QJsonObject &d) {
            QJsonArray list = d[u"instruments"_s].toArray();
            QJsonObject entry = list[2].toObject();
            entry[u"enabledByDefault"_s] = 1;
            list[2] = entry;
            d[u"instruments"_s] = list;
        }) << u"instruments[2].enabledByDefault is not true or false"_s;
        QTest::newRow("quote without fetchedAt") << make([](QJsonObject &d) {
            QJsonObject q = quoteAt(d, 1);
            q.remove(u"fetchedAt"_s);
            setQuote(d, 1, q);
        }) << u"quotes[1].fetchedAt is missing"_s;
        QTest::newRow("sourceName is a number") << make([](QJsonObject &d) {
            QJsonObject q = quoteAt(d, 0);
            q[u"sourceName"_s] = 5;
            setQuote(d, 0, q);
        }) << u"quotes[0].sourceName is not a string"_s;
        QTest::newRow("isStale is text") << make([](QJsonObject &d) {
            QJsonObject q = quoteAt(d, 0);
            q[u"isStale"_s] = u"true"_s;
            setQuote(d, 0, q);
        }) << u"quotes[0].isStale is not true or false"_s;
        QTest::newRow("price is text") << make([](QJsonObject &d) {
            QJsonObject q = quoteAt(d, 0);
            q[u"price"_s] = u"10"_s;
            setQuote(d, 0, q);
        }) << u"quotes[0].price is not a number"_s;
        QTest::newRow("quote is not an object") << make([](QJsonObject &d) {
            d[u"quotes"_s] = QJsonArray{1};
        }) << u"quotes[0] is not an object"_s;
    }

    void rejectsBrokenDocuments()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, path);
        // Every failure must be of kind Decoding, with the offending path somewhere in the
        // message.
        auto decoded = wire::decodeBootstrap(body);
        QVERIFY(!decoded.ok());
        QCOMPARE(decoded.error().kind, Error::Kind::Decoding);
        QVERIFY2(decoded.error().message.contains(path), qPrintable(decoded.error().message));
    }

    void acceptsWhatTheFormatAllows()
    {
        const QByteArray body = fixtures::edited(sample(), [](QJsonObject &d) {
            d[u"unknownTopLevel"_s] = QJsonObject{{u"x"_s, 1}};
            d[u"nextClientRefreshSeconds"_s] = 300; // an integer is a number
            // Duplicate ids are allowed here; the conversion below folds them into a set.
            d[u"selectedInstrumentIds"_s] = QJsonArray{u"a"_s, u"a"_s, u"b"_s};
            QJsonObject q = quoteAt(d, 0);
            q[u"sourceName"_s] = QJsonValue::Null;
            q[u"extra"_s] = u"ignored"_s;
            q.remove(u"previousClose"_s);
            q[u"isStale"_s] = true;
            setQuote(d, 0, q);
        });
        auto decoded = wire::decodeBootstrap(body);
        QVERIFY2(decoded.ok(), qPrintable(decoded.ok() ? QString() : decoded.error().message));
        QCOMPARE(decoded.value().quotes.at(0).isStale, std::optional(true));
        // The second quote sent no isStale, and the decoded field stays empty rather than false.
        QCOMPARE(decoded.value().quotes.at(1).isStale, std::nullopt);
        const AppPayload payload = wire::toAppPayload(decoded.value());
        // The integer 300 arrives as the number 300.0.
        QCOMPARE(payload.refreshSeconds, 300.0);
        QCOMPARE(payload.selectedInstrumentIDs, (QSet<QString>{u"a"_s, u"b"_s}));
        QCOMPARE(payload.snapshots.first().previousClose, std::nullopt);
    }

    void convertsQuotesIntoSnapshotsAndUnavailableIDs()
    {
        // The quotes are: a with previous close 0, b with no price, zz which is not in the
        // catalogue, and a again with price 11.
        auto document = fixtures::document(
            {u"a"_s}, {u"a"_s},
            {fixtures::quote(u"a"_s, 10, 0), fixtures::quote(u"b"_s, std::nullopt),
             fixtures::quote(u"zz"_s, 5), fixtures::quote(u"a"_s, 11)});
        // A missing price behaves as a null one.
        const QByteArray body = fixtures::edited(document, [](QJsonObject &d) {
            QJsonObject q = quoteAt(d, 1);
            q.remove(u"price"_s);
            setQuote(d, 1, q);
        });
        const AppPayload payload = wire::toAppPayload(wire::decodeBootstrap(body).value());
        // Of four quotes, b without a price goes to unavailableIDs, and the other three become
        // snapshots in their sent order: a, zz, a.
        QCOMPARE(payload.snapshots.size(), 3); // not filtered by catalogue; duplicates kept
        // A previous close of 0 is kept as a value, not dropped as missing.
        QCOMPARE(payload.snapshots[0].previousClose, std::optional<double>(0));
        QCOMPARE(payload.snapshots[1].instrument.id, u"zz"_s);
        QCOMPARE(payload.snapshots[2].price, 11.0);
        for (const auto &snapshot : payload.snapshots)
            QCOMPARE(snapshot.previousRefreshPrice, std::nullopt);
        QCOMPARE(payload.unavailableIDs, QSet<QString>{u"b"_s});
        QCOMPARE(payload.installID, u"INSTALL-1"_s);
        QCOMPARE(payload.accountEmail, u"user@example.com"_s);

        // With no quotes at all, both the snapshots and the unavailable set come out empty.
        const auto empty = fixtures::document({u"a"_s}, {u"a"_s}, {});
        const AppPayload none = wire::toAppPayload(empty);
        QVERIFY(none.snapshots.isEmpty());
        QVERIFY(none.unavailableIDs.isEmpty());
    }

    void marksStaleAndSimulatedQuotes_data()
    {
        QTest::addColumn<std::optional<QString>>("sourceName");
        QTest::addColumn<std::optional<bool>>("isStale");
        QTest::addColumn<bool>("stale");
        QTest::addColumn<bool>("simulated");
        using Name = std::optional<QString>;
        using Flag = std::optional<bool>;
        // A quote is simulated only when its source name is exactly "Simulated", and stale only
        // when isStale is true; a missing flag or a false flag both mean not stale.
        QTest::newRow("simulated market") << Name(u"Simulated"_s) << Flag() << false << true;
        QTest::newRow("live and fresh") << Name(u"Coinbase Exchange"_s) << Flag() << false << false;
        QTest::newRow("live and stale") << Name(u"Kraken"_s) << Flag(true) << true << false;
        QTest::newRow("stale said false") << Name(u"Kraken"_s) << Flag(false) << false << false;
        QTest::newRow("no source named") << Name() << Flag() << false << false;
        QTest::newRow("only the exact name is simulated")
            << Name(u"simulated"_s) << Flag() << false << false;
    }
    void marksStaleAndSimulatedQuotes()
    {
        QFETCH(std::optional<QString>, sourceName);
        QFETCH(std::optional<bool>, isStale);
        QFETCH(bool, stale);
        QFETCH(bool, simulated);
        wire::QuotePayload quote = fixtures::quote(u"a"_s, 10);
        quote.sourceName = sourceName;
        quote.isStale = isStale;
        // Through the bytes, as the application reads them.
        const auto decoded =
            wire::decodeBootstrap(fixtures::body(fixtures::document({u"a"_s}, {u"a"_s}, {quote})));
        QVERIFY(decoded.ok());
        const AppPayload payload = wire::toAppPayload(decoded.value());
        QCOMPARE(payload.snapshots.size(), 1);
        QCOMPARE(payload.snapshots[0].isStale, stale);
        QCOMPARE(payload.snapshots[0].isSimulated, simulated);
    }

    void decodesTheSmallDocuments()
    {
        QCOMPARE(wire::decodeRateLimit("{\"retryAfterSeconds\":30}").value().retryAfterSeconds, 30.0);
        // A number sent as text is refused, as in the bootstrap document.
        QVERIFY(!wire::decodeRateLimit("{\"retryAfterSeconds\":\"30\"}").ok());
        QCOMPARE(wire::decodeAccessDenied("{\"message\":\"Key disabled\"}").value().message,
                 u"Key disabled"_s);
        QVERIFY(!wire::decodeAccessDenied("<html>denied</html>").ok());
        QCOMPARE(wire::decodeAccountLink("{\"url\":\"https://example.com/a?t=1\"}").value().url,
                 QUrl(u"https://example.com/a?t=1"_s));
        // A URL must parse and must not be empty.
        QVERIFY(!wire::decodeAccountLink("{\"url\":\"not a url\"}").ok());
        QVERIFY(!wire::decodeAccountLink("{\"url\":\"\"}").ok());
    }
};

QTEST_GUILESS_MAIN(WireFormatsTest)
#include "WireFormatsTest.moc"
