#include "MarketSimulator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantix::server {

namespace {

constexpr double kDaysPerYear = 365.25;
// Days from 1970-01-01 to 2024-01-01: the day the base prices hold (before the walk).
constexpr qint64 kBaseDay = 19723;
// Persistence of the daily walk: about 50 days of memory, so prices wander for weeks but
// stay within a few volatilities of their trend for ever.
constexpr double kPersistence = 0.98;
constexpr int kMemoryDays = 200;
// Years from the base day over which the trend runs; beyond them it holds. Bounded so that the
// log price stays below log(DBL_MAX) ~ 709 even for the catalogue's extremes: log(1e12) 28, trend
// (5 + 5 * 5 / 2) * 20 = 350, daily walk at most 8.7 * 50 * 5 / 19.1 = 111, intraday bridge at
// most 172, rounding to 8 decimals 18.
constexpr double kTrendYears = 20;

quint64 splitMix(quint64 x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// FNV-1a over the identifier's UTF-16 units: stable across runs, builds and machines.
quint64 stableKey(const QString &id)
{
    quint64 hash = 0xcbf29ce484222325ULL;
    for (const QChar c : id) {
        hash ^= c.unicode();
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

double unitInterval(quint64 bits)
{
    // 53 random bits, shifted off zero so that log() stays finite.
    return (double(bits >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

double roundTo(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

} // namespace

MarketSimulator::MarketSimulator(Catalogue catalogue, quint64 seed)
    : m_catalogue(std::move(catalogue)), m_seed(seed)
{
    for (const auto &entry : m_catalogue.entries())
        m_keys.push_back(stableKey(entry.instrument.id));
}

double MarketSimulator::gaussian(qsizetype entry, qint64 day, qint64 index) const
{
    const quint64 a = splitMix(m_seed ^ splitMix(m_keys[size_t(entry)] ^
                                                 splitMix(quint64(day) ^ splitMix(quint64(index)))));
    const quint64 b = splitMix(a);
    // Box–Muller.
    return std::sqrt(-2.0 * std::log(unitInterval(a))) *
           std::cos(2.0 * std::numbers::pi * unitInterval(b));
}

double MarketSimulator::logClose(qsizetype entry, qint64 day) const
{
    const CatalogueEntry &e = m_catalogue.entries()[entry];
    // The trend stops beyond kTrendYears from the base day, so that even the steepest drift the
    // catalogue allows keeps the price finite on any date.
    const double years = std::clamp(double(day - kBaseDay) / kDaysPerYear, -kTrendYears, kTrendYears);
    const double dailySigma = e.volatility / std::sqrt(kDaysPerYear);
    double walk = 0;
    double weight = 1;
    // The daily shock index -1 keeps these draws apart from the intraday ones (0 .. 1439).
    for (int k = 0; k < kMemoryDays; ++k, weight *= kPersistence)
        walk += weight * gaussian(entry, day - k, -1);
    return std::log(e.basePrice) + (e.drift - e.volatility * e.volatility / 2) * years +
           dailySigma * walk;
}

const std::vector<double> &MarketSimulator::dayPath(qsizetype entry, qint64 day)
{
    const auto key = qMakePair(entry, day);
    if (auto it = m_paths.constFind(key); it != m_paths.cend())
        return *it;
    if (m_paths.size() > 4 * m_catalogue.entries().size())
        m_paths.clear();

    const CatalogueEntry &e = m_catalogue.entries()[entry];
    const double open = logClose(entry, day - 1);
    const double close = logClose(entry, day);
    const double minuteSigma = e.volatility / std::sqrt(kDaysPerYear * kMinutesPerDay);

    std::vector<double> walk(kMinutesPerDay + 1, 0.0);
    for (int m = 1; m <= kMinutesPerDay; ++m)
        walk[size_t(m)] = walk[size_t(m) - 1] + gaussian(entry, day, m - 1) * minuteSigma;
    std::vector<double> path(kMinutesPerDay + 1);
    for (int m = 0; m <= kMinutesPerDay; ++m) {
        const double t = double(m) / kMinutesPerDay;
        path[size_t(m)] = open + t * (close - open) + walk[size_t(m)] - t * walk.back();
    }
    return *m_paths.insert(key, std::move(path));
}

std::optional<SimulatedQuote> MarketSimulator::quote(QStringView id, const QDateTime &at)
{
    const CatalogueEntry *e = m_catalogue.find(id);
    if (!e || e->priceless)
        return std::nullopt;
    const qsizetype entry = e - m_catalogue.entries().constData();
    const qint64 seconds = at.toSecsSinceEpoch();
    const qint64 day = floorDiv(seconds, 86400);
    const int minute = int(floorDiv(seconds - day * 86400, 60));
    const std::vector<double> &path = dayPath(entry, day);
    SimulatedQuote quote;
    quote.price = roundTo(std::exp(path[size_t(minute)]), e->decimals);
    quote.previousClose = roundTo(std::exp(path.front()), e->decimals);
    quote.fetchedAt = QDateTime::fromSecsSinceEpoch(day * 86400 + minute * 60, Qt::UTC);
    return quote;
}

} // namespace vantix::server
