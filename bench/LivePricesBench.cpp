// Upstream load and price age of live prices. For 1, 1 000 and 100 000 installations that
// all select the default set, the demand is read from a real SQLite database holding them,
// then the poller runs one simulated hour (a clock the bench moves) against providers on
// loopback that have the real adapters' batch sizes, request costs, rates and freshness
// limits, and make each price when asked. Prints requests per hour per provider, and the age
// (now - as-of) of the price a client would receive at 2 000 random moments, p50 and p99.

#include "Catalogue.h"
#include "LoopbackProvider.h"
#include "QuotePoller.h"
#include "Storage.h"
#include "sources/QuoteSourceRegistry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <map>

using namespace vantix;
using namespace vantix::server;
using namespace vantix::testing;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kStart = 1'765'000'000'000;
constexpr qint64 kHour = 3'600'000;

// N accounts that never chose (the default set), each with an installation seen today.
bool fillDatabase(const QString &path, int installations)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"bench-fill-%1"_s.arg(installations));
    db.setDatabaseName(path);
    if (!db.open() || !db.transaction())
        return false;
    QSqlQuery account(db), install(db);
    account.prepare(u"INSERT INTO accounts (id, email, plan, disabled, refresh_seconds, created_at) "
                    "VALUES (?, ?, 'Personal', 0, 300, ?)"_s);
    install.prepare(u"INSERT INTO installations (install_id, account_id, created_at, last_seen_at) "
                    "VALUES (?, ?, ?, ?)"_s);
    for (int i = 0; i < installations; ++i) {
        const QString id = u"account-%1"_s.arg(i);
        account.addBindValue(id);
        account.addBindValue(u"user%1@example.com"_s.arg(i));
        account.addBindValue(kStart);
        install.addBindValue(u"INSTALL-%1"_s.arg(i, 8, 10, QLatin1Char('0')));
        install.addBindValue(id);
        install.addBindValue(kStart);
        install.addBindValue(kStart);
        if (!account.exec() || !install.exec())
            return false;
    }
    const bool committed = db.commit();
    db.close();
    return committed;
}

struct Measured
{
    QMap<QString, qint64> requests;
    qint64 total = 0;
    double demandMs = 0;
    // By category, and "all".
    std::map<QString, std::vector<qint64>> ages;
};

Measured measure(int installations)
{
    Measured result;
    QTemporaryDir dir;
    const QString path = dir.filePath(u"bench.db"_s);
    auto config = DatabaseConfig::fromUrl(path);
    Storage storage(config.value(), u"bench"_s);
    if (!storage.open() || !fillDatabase(path, installations))
        qFatal("cannot prepare the database");

    // Every provider as it really is; keyed ones have a key, so the whole default set is live.
    const auto registry = sources::quoteSourcesByName();
    qint64 clock = kStart;
    LoopbackHttp http;
    std::map<QString, std::unique_ptr<LoopbackSource>> sources;
    std::map<QString, std::unique_ptr<LoopbackProvider>> providers;
    QHash<QString, ProviderSetup> setups;
    for (const auto &real : registry) {
        // The real provider's profile (batch, cost, rate, freshness) on a loopback fake.
        auto source = std::make_unique<LoopbackSource>(real->profile());
        auto provider = std::make_unique<LoopbackProvider>(&clock);
        provider->asOfSeconds = -1;
        provider->listen();
        const QString name = real->name();
        setups.insert(name, {source.get(), provider->url(), u"bench-key"_s,
                             real->documentedRate(), real->freshness()});
        sources[name] = std::move(source);
        providers[name] = std::move(provider);
    }
    QSet<QString> names;
    for (const auto &real : registry)
        names.insert(real->name());
    const Catalogue catalogue = Catalogue::builtInLive(names);
    // Fakes answer with a price for any symbol.
    for (auto &[name, provider] : providers)
        for (const auto &entry : catalogue.entries())
            for (const SourceRef &source : entry.sources)
                if (source.provider == name)
                    provider->prices.insert(source.symbol, 100);

    QElapsedTimer timer;
    timer.start();
    auto selections = storage.activeSelections(kStart - 7 * 24 * kHour);
    result.demandMs = double(timer.nsecsElapsed()) / 1e6;
    QSet<QString> selected;
    for (const auto &selection : selections.value())
        for (const QString &id : selection ? *selection : catalogue.defaultSelection())
            selected.insert(catalogue.currentId(id));

    QuotePoller poller(catalogue, setups, http, [&] { return clock; }, {});
    // Quote history of the selected instruments: when it arrived and its as-of time.
    QHash<QString, QList<std::pair<qint64, qint64>>> history;
    QObject::connect(&poller, &QuotePoller::quotesArrived, [&](const QList<StoredQuote> &quotes) {
        for (const auto &q : quotes)
            history[q.instrumentId].append({q.lastGoodAtMs, q.asOfMs});
    });
    poller.setSelected(selected);
    while (clock < kStart + kHour) {
        poller.poll();
        if (poller.isFetching()) {
            QEventLoop loop;
            QObject::connect(&poller, &QuotePoller::fetchFinished, &loop, [&] {
                if (!poller.isFetching())
                    loop.quit();
            });
            loop.exec();
        }
        const qint64 next = poller.nextPollAt();
        if (next > clock)
            clock = next;
    }
    for (const auto &[name, provider] : providers) {
        qint64 counted = 0;
        for (const auto &r : provider->requests)
            if (r.at < kStart + kHour)
                counted += sources.at(name)->requestsPerFetch(int(r.symbols.size()));
        result.requests.insert(name, counted);
        result.total += counted;
    }
    // Clients ask at random moments after the first minute.
    QRandomGenerator random(42);
    for (int i = 0; i < 2000; ++i) {
        const qint64 at = kStart + 60'000 + qint64(random.bounded(double(kHour - 60'000)));
        for (const QString &id : selected) {
            const auto &updates = history[id];
            const auto it = std::upper_bound(updates.cbegin(), updates.cend(), at,
                                             [](qint64 t, const auto &u) { return t < u.first; });
            if (it == updates.cbegin())
                continue;
            const qint64 age = at - std::prev(it)->second;
            result.ages[catalogue.find(id)->instrument.category].push_back(age);
            result.ages[u"all"_s].push_back(age);
        }
    }
    for (auto &[category, ages] : result.ages)
        std::sort(ages.begin(), ages.end());
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::printf("Upstream requests in one simulated hour, default selection of every installation\n");
    for (const int installations : {1, 1000, 100000}) {
        const Measured r = measure(installations);
        std::printf("\n%7d installations: %lld requests/hour (demand read in %.1f ms)\n",
                    installations, static_cast<long long>(r.total), r.demandMs);
        for (auto it = r.requests.cbegin(); it != r.requests.cend(); ++it)
            if (it.value() > 0)
                std::printf("    %-13s %6lld\n", qPrintable(it.key()), static_cast<long long>(it.value()));
        for (const auto &entry : r.ages) {
            const QString &category = entry.first;
            const std::vector<qint64> &ages = entry.second;
            const auto pct = [&](double p) { return double(ages[size_t(p * double(ages.size() - 1))]) / 1000.0; };
            std::printf("    price age (now - as-of), %-9s %6zu reads: p50 %5.0f s, p99 %5.0f s\n",
                        qPrintable(category), ages.size(), pct(0.50), pct(0.99));
        }
    }
    return 0;
}
