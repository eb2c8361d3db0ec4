// Live prices inside one server process: the poller against providers on loopback with a clock
// the test moves, the request window, and what the database keeps of quotes and the lease.

#include "Catalogue.h"
#include "ProviderSettings.h"
#include "LiveQuoteBook.h"
#include "LoopbackProvider.h"
#include "QuotePoller.h"
#include "RequestWindow.h"
#include "Storage.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <map>

using namespace vantix;
using namespace vantix::server;
using namespace vantix::testing;
using namespace Qt::StringLiterals;

namespace {

// Start of the simulated clock, in ms. Every deadline in these tests is an offset from it, and
// only the tests move the clock onward.
constexpr qint64 kStart = 1'750'000'000'000;

// Providers on loopback, a poller over them and a clock only the test moves.
struct Market
{
    // The only time the providers and the poller see. Providers get its address, and the poller
    // gets a lambda that reads it, so moving this field moves both at once.
    qint64 clock = kStart;
    LoopbackHttp http;
    // Shared by every provider through a pointer. It records, in order, the provider names asked,
    // so a test can compare the order in which sources were tried.
    QStringList log;
    // The maps own the sources and providers. setups and the returned references point into them,
    // so they must outlive the poller.
    std::map<QString, std::unique_ptr<LoopbackSource>> sources;
    std::map<QString, std::unique_ptr<LoopbackProvider>> providers;
    QHash<QString, ProviderSetup> setups;
    // Filled only through the quotesArrived connection made in start, so it holds exactly what the
    // poller delivered.
    LiveQuoteBook book;
    // Declared last so it is destroyed before every other member it was built from.
    std::unique_ptr<QuotePoller> poller;

    // Call this for each provider before start, because start builds the poller from setups as
    // they stand at that moment.
    LoopbackProvider &add(LoopbackSourceTraits traits)
    {
        const QString name = traits.name;
        auto source = std::make_unique<LoopbackSource>(traits);
        auto provider = std::make_unique<LoopbackProvider>(&clock);
        provider->name = name;
        provider->log = &log;
        if (!provider->listen())
            qFatal("no loopback port");
        // Each setup gets an empty key, the provider's loopback URL, and the rate and freshness
        // from the traits. The raw source pointer stays owned by sources.
        setups.insert(name, ProviderSetup{source.get(), provider->url(), QString(), traits.rate,
                                          traits.freshness});
        sources[name] = std::move(source);
        // The reference stays valid after later add calls because std::map never moves its nodes
        // and the provider lives on the heap.
        return *(providers[name] = std::move(provider));
    }

    void start(const QByteArray &catalogueJson, const QSet<QString> &selected,
               QuotePoller::Options options = {})
    {
        // A catalogue that does not parse ends the test run, because nothing after this point
        // could work without it.
        const auto catalogue = Catalogue::fromJson(catalogueJson);
        if (!catalogue)
            qFatal("%s", qPrintable(catalogue.error().message));
        poller = std::make_unique<QuotePoller>(catalogue.value(), setups, http,
                                               [this] { return clock; }, options);
        QObject::connect(poller.get(), &QuotePoller::quotesArrived,
                         [this](const QList<StoredQuote> &quotes) { book.put(quotes); });
        poller->setSelected(selected);
    }

    // Runs the poller until the clock reaches `end`: what is due is fetched, then the clock
    // jumps to the next thing to do. False when the poller spins without doing anything.
    bool runUntil(qint64 end)
    {
        // Counts polls that left the clock where it was and sent nothing. More than 100 in a row
        // means the poller keeps saying work is due but never does it.
        int idleSpins = 0;
        while (clock <= end) {
            // The log size before this poll, to tell whether the poll reached any provider.
            const qsizetype before = log.size();
            poller->poll();
            // Waits in a nested event loop until the last fetch finishes. A fetch can finish while
            // another is still running, hence the isFetching check in the handler.
            if (poller->isFetching()) {
                QEventLoop loop;
                QTimer guard;
                QObject::connect(poller.get(), &QuotePoller::fetchFinished, &loop, [&] {
                    if (!poller->isFetching())
                        loop.quit();
                });
                QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
                // The guard uses real time, not the simulated clock, so a provider that never
                // answers cannot hang the test.
                guard.start(10000);
                loop.exec();
                if (poller->isFetching())
                    return false;
            }
            // If the next poll is due now or earlier, poll again without moving the clock. The
            // loop then fails only if repeated polls send nothing.
            const qint64 next = poller->nextPollAt();
            if (next <= clock) {
                if (log.size() == before && ++idleSpins > 100)
                    return false;
                continue;
            }
            idleSpins = 0;
            if (next > end)
                break;
            clock = next;
        }
        // The clock ends at end even when the last event came earlier. For example,
        // runUntil(kStart + 30000) with the next poll due at kStart + 36000 leaves the clock at
        // kStart + 30000, and the next call resumes from there.
        clock = std::max(clock, end);
        return true;
    }
};

// Builds a catalogue with a placeholder symbol and name. Each provider listed becomes a source
// whose symbol is the upper-cased id, so {"btc", {"alpha"}} asks alpha for BTC, the key the
// loopback providers' prices use.
QByteArray catalogueOf(const QList<std::pair<QString, QStringList>> &instruments)
{
    QByteArray json = R"({"instruments": [)";
    for (qsizetype i = 0; i < instruments.size(); ++i) {
        const auto &[id, providers] = instruments[i];
        // Each object after the first is preceded by a comma, giving valid JSON for any count,
        // including none.
        json += QByteArray(i ? ",{" : "{") + R"("id":")" + id.toUtf8() +
                R"(","symbol":"S","name":"N","sources":[)";
        for (qsizetype p = 0; p < providers.size(); ++p)
            json += QByteArray(p ? "," : "") + R"({"provider":")" + providers[p].toUtf8() +
                    R"(","symbol":")" + id.toUpper().toUtf8() + R"("})";
        json += "]}";
    }
    return json + "]}";
}

} // namespace

// No slot shares state: each builds its own Market or storage.
class LivePricesTest : public QObject
{
    Q_OBJECT

private slots:
    void requestWindowKnowsWhenTheNextRequestMayGo_data();
    void requestWindowKnowsWhenTheNextRequestMayGo();
    void sourcesAreTriedInOrderOfPreference_data();
    void sourcesAreTriedInOrderOfPreference();
    void sourceWithoutTheSymbolIsLeftOutForAnHour();
    void lastGoodQuoteIsKeptThenMarkedStale();
    void refusalsAndFailuresBackOff_data();
    void refusalsAndFailuresBackOff();
    void rateStaysWithinTheLimitOverASimulatedHour();
    void unselectedInstrumentsArePolledRarely();
    void providerSettingsAreReadStrictly_data();
    void providerSettingsAreReadStrictly();
    void storedQuotesOnlyMoveForward();
    void oneHolderOfTheLeaseAtATime();
};

// Each entry in sent spends one request at that time in a window of 3 per 10000 ms. expected is
// the earliest time count more may go.
void LivePricesTest::requestWindowKnowsWhenTheNextRequestMayGo_data()
{
    QTest::addColumn<QList<qint64>>("sent");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("expected");

    // At most 3 requests in any 10 000 ms.
    QTest::newRow("empty") << QList<qint64>{} << qint64(0) << 3 << qint64(0);
    // Two of three spent, so one more may go at once.
    QTest::newRow("room for one") << QList<qint64>{0, 1000} << qint64(2000) << 1 << qint64(2000);
    // Full at 3000: the next slot opens when the request at 0 leaves the window, at 0 + 10000.
    QTest::newRow("full: oldest leaves") << QList<qint64>{0, 1000, 2000} << qint64(3000) << 1 << qint64(10000);
    // Two slots are needed, so the request at 1000 must also leave, which happens at 11000.
    QTest::newRow("two wanted: second oldest") << QList<qint64>{0, 1000, 2000} << qint64(3000) << 2 << qint64(11000);
    // At 10500 the request at 0 has already left and one slot is free. The second slot opens at
    // 1000 + 10000 = 11000.
    QTest::newRow("old ones forgotten") << QList<qint64>{0, 1000, 2000} << qint64(10500) << 2 << qint64(11000);
    // Four never fit in a window of three, so nextAllowed reports the largest qint64.
    QTest::newRow("more than the limit") << QList<qint64>{} << qint64(0) << 4
                                         << std::numeric_limits<qint64>::max();
}

void LivePricesTest::requestWindowKnowsWhenTheNextRequestMayGo()
{
    QFETCH(QList<qint64>, sent);
    QFETCH(qint64, now);
    QFETCH(int, count);
    QFETCH(qint64, expected);
    RequestWindow window(3, 10000);
    for (const qint64 at : sent) {
        // Each setup request must itself be allowed, so the rows only describe reachable states.
        QVERIFY(window.allows(1, at));
        window.spend(1, at);
    }
    QCOMPARE(window.nextAllowed(count, now), expected);
    // The boundary check is skipped for the never-allowed case, where expected - 1 would mean
    // nothing.
    if (expected < std::numeric_limits<qint64>::max()) {
        // Checks the answer is the earliest moment: one ms before it must still be refused.
        if (expected > now)
            QCOMPARE(window.allows(count, expected - 1), false);
        QCOMPARE(window.allows(count, expected), true);
    }
}

void LivePricesTest::sourcesAreTriedInOrderOfPreference_data()
{
    // A 0 means the provider answers 200 but has no price for the symbol.
    QTest::addColumn<QList<int>>("statuses"); // of alpha, beta, gamma; 0: answers without the symbol
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<QString>("source"); // empty: no quote

    QTest::newRow("first answers") << QList<int>{200, 200, 200} << QStringList{u"alpha"_s} << u"Alpha Quotes"_s;
    QTest::newRow("first fails") << QList<int>{503, 200, 200} << QStringList{u"alpha"_s, u"beta"_s} << u"Beta Quotes"_s;
    QTest::newRow("first does not know it") << QList<int>{0, 200, 200} << QStringList{u"alpha"_s, u"beta"_s} << u"Beta Quotes"_s;
    QTest::newRow("two refuse") << QList<int>{429, 401, 200} << QStringList{u"alpha"_s, u"beta"_s, u"gamma"_s} << u"Gamma Quotes"_s;
    // Alpha fails, beta answers without BTC, gamma is banned: all three are asked and no quote
    // results.
    QTest::newRow("all fail") << QList<int>{500, 0, 418} << QStringList{u"alpha"_s, u"beta"_s, u"gamma"_s} << QString();
}

void LivePricesTest::sourcesAreTriedInOrderOfPreference()
{
    QFETCH(QList<int>, statuses);
    QFETCH(QStringList, asked);
    QFETCH(QString, source);

    Market market;
    const QStringList names{u"alpha"_s, u"beta"_s, u"gamma"_s};
    for (qsizetype i = 0; i < names.size(); ++i) {
        LoopbackSourceTraits traits;
        traits.name = names[i];
        // For example, alpha becomes "Alpha Quotes", the name the expected source column uses.
        traits.displayName = names[i].left(1).toUpper() + names[i].mid(1) + u" Quotes"_s;
        LoopbackProvider &provider = market.add(traits);
        provider.status = statuses[i] == 0 ? 200 : statuses[i];
        if (statuses[i] != 0)
            provider.prices.insert(u"BTC"_s, 100.0 + double(i));
    }
    market.start(catalogueOf({{u"btc"_s, names}}), {u"btc"_s});
    // One pass at the starting time: every provider tried must be tried within it.
    QVERIFY(market.runUntil(kStart));
    QCOMPARE(market.log, asked);
    const auto quote = market.book.find(u"btc"_s);
    QCOMPARE(quote.has_value(), !source.isEmpty());
    if (quote) {
        QCOMPARE(quote->sourceName, source);
        // The last name asked is the one that answered, so its index gives the price.
        QCOMPARE(quote->price, 100.0 + double(names.indexOf(asked.last())));
        QCOMPARE(quote->reference, quote->price - 1);
        // A fixed value rather than the test clock, so the quote's time comes from the provider's
        // answer.
        QCOMPARE(quote->asOfMs, 1'700'000'000'000LL);
    }
}

void LivePricesTest::sourceWithoutTheSymbolIsLeftOutForAnHour()
{
    Market market;
    LoopbackSourceTraits first;
    first.freshness = std::chrono::seconds(60); // every 12 s
    // Copies the freshness. Only the name and display name differ.
    LoopbackSourceTraits second = first;
    second.name = u"beta"_s;
    second.displayName = u"Beta Quotes"_s;
    // Alpha keeps an empty price list, so it answers without SOL.
    LoopbackProvider &alpha = market.add(first); // answers, but not for this symbol
    LoopbackProvider &beta = market.add(second);
    beta.prices.insert(u"SOL"_s, 150);
    market.start(catalogueOf({{u"sol"_s, {u"alpha"_s, u"beta"_s}}}), {u"sol"_s});
    QVERIFY(market.runUntil(kStart + 600'000));
    QCOMPARE(alpha.requests.size(), 1);
    // Ten minutes at a fetch every 12 s is 600000 / 12000 = 50 intervals, so about 50 fetches. The
    // bound leaves a little slack.
    QVERIFY2(beta.requests.size() >= 49, qPrintable(QString::number(beta.requests.size())));
    QCOMPARE(market.book.find(u"sol"_s)->sourceName, u"Beta Quotes"_s);
    // An hour on, the first source is asked again, and is first again once it knows the symbol.
    alpha.prices.insert(u"SOL"_s, 151);
    QVERIFY(market.runUntil(kStart + 3'600'000 + 5'000));
    // Exactly one more request in the hour: the symbol is retried once, then used again.
    QCOMPARE(alpha.requests.size(), 2);
    QCOMPARE(market.book.find(u"sol"_s)->sourceName, u"Alpha Quotes"_s);
}

void LivePricesTest::lastGoodQuoteIsKeptThenMarkedStale()
{
    Market market;
    LoopbackSourceTraits traits;
    traits.freshness = std::chrono::seconds(60);
    LoopbackProvider &provider = market.add(traits);
    provider.prices.insert(u"ETH"_s, 3000);
    market.start(catalogueOf({{u"eth"_s, {u"alpha"_s}}}), {u"eth"_s});
    // Polls at 0, 12 and 24 s fall within 30 s, so the last good quote is at least 24 s in.
    QVERIFY(market.runUntil(kStart + 30'000));
    const qint64 lastGood = market.book.find(u"eth"_s)->lastGoodAtMs;
    QVERIFY(lastGood >= kStart + 24'000); // polled every fifth of its freshness

    // From here every request fails. The book must keep the last good quote.
    provider.status = 503;
    const qsizetype before = provider.requests.size();
    // The clock ends exactly 60000 ms after the last good quote, at the freshness limit, and the
    // quote is not yet stale.
    QVERIFY(market.runUntil(lastGood + 60'000));
    auto quote = market.book.find(u"eth"_s);
    QCOMPARE(quote->price, 3000.0);
    QVERIFY(!quote->isStale(market.clock));
    QVERIFY2(provider.requests.size() > before, "the failing provider is asked again");

    // One ms later it is stale. Staleness begins only after the limit has passed, not at it.
    QVERIFY(market.runUntil(lastGood + 60'001));
    quote = market.book.find(u"eth"_s);
    QCOMPARE(quote->price, 3000.0);
    QVERIFY(quote->isStale(market.clock));

    provider.status = 200;
    provider.prices[u"ETH"_s] = 3100;
    // Ten minutes leaves room for the back-off built up during the failures.
    QVERIFY(market.runUntil(market.clock + 600'000));
    quote = market.book.find(u"eth"_s);
    QCOMPARE(quote->price, 3100.0);
    QVERIFY(!quote->isStale(market.clock));
}

void LivePricesTest::refusalsAndFailuresBackOff_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("retryAfter");
    // Smallest gap expected between the first failed request and the next, in ms.
    QTest::addColumn<qint64>("firstGapAtLeastMs");

    // Retry-After is in seconds: 120 becomes a wait of 120000 ms.
    QTest::newRow("429 with Retry-After") << 429 << QByteArray("120") << qint64(120'000);
    QTest::newRow("429 without") << 429 << QByteArray() << qint64(2'500);
    QTest::newRow("418 ban") << 418 << QByteArray() << qint64(300'000);
    // Two hours asked for is longer than the one-hour cap, and the test expects it to be kept.
    QTest::newRow("418 ban, long Retry-After") << 418 << QByteArray("7200") << qint64(7'200'000);
    QTest::newRow("503") << 503 << QByteArray() << qint64(2'500);
    // A refused key is retried only after half an hour.
    QTest::newRow("401 refused key") << 401 << QByteArray() << qint64(1'800'000);
}

void LivePricesTest::refusalsAndFailuresBackOff()
{
    QFETCH(int, status);
    QFETCH(QByteArray, retryAfter);
    QFETCH(qint64, firstGapAtLeastMs);

    Market market;
    LoopbackSourceTraits traits;
    traits.freshness = std::chrono::seconds(5);
    LoopbackProvider &provider = market.add(traits);
    provider.status = status;
    provider.retryAfter = retryAfter;
    market.start(catalogueOf({{u"btc"_s, {u"alpha"_s}}}), {u"btc"_s}, {.jitterSeed = 7});
    // Six simulated hours of repeated failures.
    QVERIFY(market.runUntil(kStart + 6 * 3'600'000LL));

    const auto &requests = provider.requests;
    QVERIFY(requests.size() >= 2);
    QList<qint64> gaps;
    // The gap between each pair of consecutive requests.
    for (qsizetype i = 1; i < requests.size(); ++i)
        gaps.append(requests[i].at - requests[i - 1].at);
    QVERIFY2(gaps.first() >= firstGapAtLeastMs, qPrintable(QString::number(gaps.first())));
    // Each wait at least as long as Retry-After, and the waits grow up to the cap of an hour.
    for (const qint64 gap : gaps) {
        if (!retryAfter.isEmpty())
            QVERIFY(gap >= retryAfter.toLongLong() * 1000);
        // The cap is an hour, or the Retry-After when that is longer. The 7200 row allows 7200000
        // ms.
        QVERIFY(gap <= std::max<qint64>(3'600'000, retryAfter.toLongLong() * 1000));
    }
    QVERIFY2(gaps.last() >= 1'800'000, "after hours of failures it asks about twice an hour or less");
    // Six hours with waits growing to the cap leave fewer than 40 requests.
    QVERIFY(requests.size() < 40);
}

void LivePricesTest::rateStaysWithinTheLimitOverASimulatedHour()
{
    Market market;
    // At most 5 requests in any 10 s; one request per symbol, up to 3 symbols a fetch.
    LoopbackSourceTraits perSymbol{u"alpha"_s, u"Alpha"_s, 3, {5, std::chrono::seconds(10)}, 1,
                                   std::chrono::seconds(10)};
    // One request per fetch of up to 4 symbols, at most 2 a minute.
    LoopbackSourceTraits batched{u"beta"_s, u"Beta"_s, 4, {2, std::chrono::seconds(60)}, 0,
                                 std::chrono::seconds(10)};
    LoopbackProvider &alpha = market.add(perSymbol);
    LoopbackProvider &beta = market.add(batched);
    QList<std::pair<QString, QStringList>> instruments;
    QSet<QString> selected;
    // i0 to i19 go to alpha and i20 to i29 to beta, all selected, so both providers always have
    // work queued.
    for (int i = 0; i < 30; ++i) {
        const QString id = u"i%1"_s.arg(i);
        alpha.prices.insert(id.toUpper(), 10 + i);
        beta.prices.insert(id.toUpper(), 10 + i);
        instruments.append({id, i < 20 ? QStringList{u"alpha"_s} : QStringList{u"beta"_s}});
        selected.insert(id);
    }
    // Now and then alpha refuses once with a Retry-After.
    int answered = 0;
    // Sent with every answer, but the test checks the wait only after a 429.
    alpha.retryAfter = "30";
    market.start(catalogueOf(instruments), selected);
    // After each finished fetch, a refusal is cleared at once, so alpha refuses only once at a
    // time. Every 50th other fetch, counting beta's too, makes alpha refuse the next request.
    QObject::connect(market.poller.get(), &QuotePoller::fetchFinished, [&] {
        if (!alpha.requests.isEmpty() && alpha.requests.last().status == 429)
            alpha.status = 200;
        else if (++answered % 50 == 0)
            alpha.status = 429;
    });
    const qint64 hour = 3'600'000;
    // One ms short of the hour, so the counts compare with a full hour's allowance.
    QVERIFY(market.runUntil(kStart + hour - 1));

    // Expands each request into one entry per unit of cost, one per symbol when perSymbolCost is
    // set, then checks that any limit + 1 consecutive entries span at least spanMs.
    auto check = [](const LoopbackProvider &provider, int limit, qint64 spanMs, bool perSymbolCost,
                    int maxBatch) {
        QList<qint64> sent; // one entry per request the provider counts
        for (const auto &request : provider.requests) {
            if (request.symbols.size() > maxBatch)
                return false;
            for (qsizetype n = perSymbolCost ? request.symbols.size() : 1; n > 0; --n)
                sent.append(request.at);
        }
        // For alpha, sent[5] - sent[0] must be at least 10000: six entries inside 10 s would break
        // the limit.
        for (qsizetype i = limit; i < sent.size(); ++i)
            if (sent[i] - sent[i - limit] < spanMs)
                return false;
        return true;
    };
    QVERIFY(check(alpha, 5, 10'000, true, 3));
    QVERIFY(check(beta, 2, 60'000, false, 4));
    // The waits asked for were kept: nothing within 30 s after a 429.
    int refusals = 0;
    for (qsizetype i = 1; i < alpha.requests.size(); ++i) {
        if (alpha.requests[i - 1].status != 429)
            continue;
        ++refusals;
        QVERIFY(alpha.requests[i].at - alpha.requests[i - 1].at >= 30'000);
    }
    // About every 50th fetch refuses, so an hour yields several refusals.
    QVERIFY(refusals >= 5);
    // The limits bind: the poller uses most of what it may (alpha 1 800 a hour minus back-offs,
    // beta 120).
    qint64 alphaCost = 0;
    for (const auto &request : alpha.requests)
        alphaCost += request.symbols.size();
    // Five per 10 s is 1800 in an hour. The lower bound allows for the 30 s waits after refusals.
    QVERIFY2(alphaCost > 1'200 && alphaCost <= 1'800, qPrintable(QString::number(alphaCost)));
    // Two a minute is 120 in an hour. At least 115 shows the limit is used, not just kept.
    QVERIFY2(beta.requests.size() >= 115 && beta.requests.size() <= 120,
             qPrintable(QString::number(beta.requests.size())));
    // The poller's own count must match what the provider saw.
    QCOMPARE(market.poller->requestsSent(u"beta"_s), quint64(beta.requests.size()));
}

void LivePricesTest::unselectedInstrumentsArePolledRarely()
{
    Market market;
    LoopbackSourceTraits traits;
    // One symbol per request, so counting requests with a symbol counts that symbol's fetches.
    traits.maxBatch = 1;
    traits.freshness = std::chrono::seconds(60); // selected: every 12 s
    LoopbackProvider &provider = market.add(traits);
    provider.prices = {{u"A"_s, 1}, {u"B"_s, 2}};
    market.start(catalogueOf({{u"a"_s, {u"alpha"_s}}, {u"b"_s, {u"alpha"_s}}}), {u"a"_s});
    // Just under an hour: unselected B is asked once, at the start.
    QVERIFY(market.runUntil(kStart + 3'599'000));
    auto count = [&](const QString &symbol) {
        return std::count_if(provider.requests.cbegin(), provider.requests.cend(),
                             [&](const auto &r) { return r.symbols.contains(symbol); });
    };
    QCOMPARE(count(u"B"_s), 1);
    // A every 12 s over 3599 s is about 300 requests.
    QVERIFY(count(u"A"_s) >= 295 && count(u"A"_s) <= 301);

    // Selected now: asked at once, then as often as the other.
    market.poller->setSelected({u"a"_s, u"b"_s});
    const qint64 selectedAt = market.clock;
    QVERIFY(market.runUntil(market.clock + 120'000));
    // Asked once on selection, then every 12 s up to 120 s: 11 more.
    QCOMPARE(count(u"B"_s), 1 + 11);
    const auto firstAfter = std::find_if(provider.requests.cbegin(), provider.requests.cend(),
                                         [&](const auto &r) { return r.at >= selectedAt && r.symbols.contains(u"B"_s); });
    // The first request for B after selection must come within a second.
    QVERIFY(firstAfter != provider.requests.cend() && firstAfter->at <= selectedAt + 1'000);
}

void LivePricesTest::providerSettingsAreReadStrictly_data()
{
    QTest::addColumn<QStringList>("urls");
    // Each URL is NAME=URL. file is the JSON text of a settings file.
    QTest::addColumn<QByteArray>("file"); // empty: none
    QTest::addColumn<QString>("problem"); // empty: accepted

    // alpha is the default name of a loopback source, so it is known.
    QTest::newRow("address for a provider") << QStringList{u"alpha=http://127.0.0.1:9000"_s} << QByteArray() << QString();
    QTest::newRow("name in capitals") << QStringList{u"Alpha=http://127.0.0.1:9000"_s} << QByteArray() << u"lower-case"_s;
    QTest::newRow("no address") << QStringList{u"alpha"_s} << QByteArray() << u"NAME=URL"_s;
    QTest::newRow("not http") << QStringList{u"alpha=ftp://127.0.0.1/"_s} << QByteArray() << u"not a provider address"_s;
    // Only alpha and beta exist here, so gamma is unknown.
    QTest::newRow("unknown provider") << QStringList{u"gamma=http://127.0.0.1:9000"_s} << QByteArray() << u"no market-data provider called “gamma”"_s;
    QTest::newRow("file with key, rate and address") << QStringList()
        << QByteArray(R"({"providers":{"beta":{"key":"k-1","requests":3,"perSeconds":7,"url":"http://127.0.0.1:1"}}})") << QString();
    QTest::newRow("file not JSON") << QStringList() << QByteArray("{") << u"provider settings"_s;
    QTest::newRow("file without providers") << QStringList() << QByteArray(R"({"keys":{}})") << u"“providers” is missing"_s;
    QTest::newRow("key not a text") << QStringList() << QByteArray(R"({"providers":{"beta":{"key":5}}})") << u"providers.beta.key is not a text"_s;
    // The rate must be a positive whole number, so 1.5 and 0 fail the same way.
    QTest::newRow("fractional rate") << QStringList() << QByteArray(R"({"providers":{"beta":{"requests":1.5}}})") << u"whole numbers"_s;
    QTest::newRow("zero rate") << QStringList() << QByteArray(R"({"providers":{"beta":{"requests":0,"perSeconds":1}}})") << u"whole numbers"_s;
    QTest::newRow("unknown provider in the file") << QStringList() << QByteArray(R"({"providers":{"gamma":{"key":"x"}}})") << u"“gamma”"_s;
}

void LivePricesTest::providerSettingsAreReadStrictly()
{
    QFETCH(QStringList, urls);
    QFETCH(QByteArray, file);
    QFETCH(QString, problem);

    // Default traits, under the name alpha that the rows rely on.
    LoopbackSource alpha(LoopbackSourceTraits{});
    LoopbackSourceTraits betaTraits;
    betaTraits.name = u"beta"_s;
    LoopbackSource beta(betaTraits);
    ProviderSettings settings;
    // Each addUrl runs only while nothing has failed, so the first error is kept.
    Status status = Done{};
    for (const QString &url : urls)
        if (status)
            status = settings.addUrl(url);
    QTemporaryDir dir;
    if (status && !file.isEmpty()) {
        QFile written(dir.filePath(u"providers.json"_s));
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write(file);
        // Owner-only, the mode LiveServerTest shows the server accepts for a file holding a key.
        written.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        written.close();
        status = settings.readFile(written.fileName());
    }
    // Starts as an error and is replaced only when the settings read cleanly. The message then
    // comes from status first, else from setups.
    Result<QHash<QString, ProviderSetup>> setups = Error{Error::Kind::Usage, QString()};
    if (status)
        setups = settings.setups({&alpha, &beta});
    const QString message = !status ? status.error().message : !setups ? setups.error().message : QString();
    if (!problem.isEmpty()) {
        QVERIFY2(message.contains(problem), qPrintable(message));
        // No error message may repeat the key from the file.
        QVERIFY(!message.contains(u"k-1"_s));
        return;
    }
    QVERIFY2(message.isEmpty(), qPrintable(message));
    // Both known sources get a setup, even when only one was configured.
    QCOMPARE(setups.value().size(), 2);
    if (!urls.isEmpty())
        QCOMPARE(setups.value().value(u"alpha"_s).baseUrl, QUrl(u"http://127.0.0.1:9000"_s));
    if (!file.isEmpty()) {
        const ProviderSetup b = setups.value().value(u"beta"_s);
        QCOMPARE(b.key, u"k-1"_s);
        QCOMPARE(b.rate.requests, 3);
        QCOMPARE(b.rate.per, std::chrono::seconds(7));
        QCOMPARE(b.baseUrl, QUrl(u"http://127.0.0.1:1"_s));
    }
}

void LivePricesTest::storedQuotesOnlyMoveForward()
{
    QTemporaryDir dir;
    auto config = DatabaseConfig::fromUrl(dir.filePath(u"live.db"_s));
    QVERIFY(config);
    Storage storage(config.value(), u"live-quotes"_s);
    QVERIFY(storage.open());
    // Both quotes are saved in one call. Later saves are judged per quote.
    const StoredQuote first{u"btc-usd"_s, 65000.5, 64000, 1000, u"Alpha"_s, 5000, 60000};
    StoredQuote noReference{u"eur-usd"_s, 1.08, std::nullopt, 2000, u"Beta"_s, 6000, 3600000};
    QVERIFY(storage.saveQuotes({first, noReference}));
    // Its lastGoodAtMs of 4000 is below first's, so its price of 1 must not replace the stored
    // one.
    StoredQuote older = first;
    older.price = 1;
    older.lastGoodAtMs = 4000;
    // Its lastGoodAtMs of 7000 is past the stored one, so it replaces noReference.
    StoredQuote newer = noReference;
    newer.price = 1.09;
    newer.lastGoodAtMs = 7000;
    QVERIFY(storage.saveQuotes({older, newer}));
    auto stored = storage.liveQuotes();
    QVERIFY(stored);
    QList<StoredQuote> quotes = stored.value();
    // The order from liveQuotes is not under test, so the quotes are sorted by id before
    // comparing.
    std::sort(quotes.begin(), quotes.end(),
              [](const auto &a, const auto &b) { return a.instrumentId < b.instrumentId; });
    QCOMPARE(quotes, (QList<StoredQuote>{first, newer}));
}

void LivePricesTest::oneHolderOfTheLeaseAtATime()
{
    QTemporaryDir dir;
    auto config = DatabaseConfig::fromUrl(dir.filePath(u"lease.db"_s));
    // Two storages on one database file under different names, standing for two servers.
    Storage a(config.value(), u"lease-a"_s), b(config.value(), u"lease-b"_s);
    QVERIFY(a.open() && b.open());
    // Each hold asks for a lease lasting until now + 30000. A storage error counts as not held.
    const auto holds = [](Storage &s, const QString &who, qint64 now) {
        auto held = s.holdLease(u"poller"_s, who, now, now + 30'000);
        return held && held.value();
    };
    // At 0, a takes the lease until 30000.
    QVERIFY(holds(a, u"a"_s, 0));
    QVERIFY(!holds(b, u"b"_s, 10'000));
    QVERIFY(holds(a, u"a"_s, 20'000)); // renewed until 50 000
    QVERIFY(!holds(b, u"b"_s, 45'000));
    // a's renewal ran to 50000, so at 50001 b takes it, until 80001.
    QVERIFY(holds(b, u"b"_s, 50'001)); // expired: taken over
    QVERIFY(!holds(a, u"a"_s, 50'002));
    QVERIFY(b.releaseLease(u"poller"_s, u"b"_s));
    // Once released, the lease is free before b's expiry at 80001.
    QVERIFY(holds(a, u"a"_s, 50'003)); // given back: free at once
}

QTEST_GUILESS_MAIN(LivePricesTest)
#include "LivePricesTest.moc"
