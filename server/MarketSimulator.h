#pragma once

#include "Catalogue.h"

#include <QDateTime>
#include <QTimeZone>
#include <QHash>

#include <optional>
#include <vector>

namespace vantix::server {

struct SimulatedQuote
{
    double price = 0;
    double previousClose = 0;
    // The minute the price belongs to (UTC, whole minutes).
    QDateTime fetchedAt;
};

// A market that moves like one and yet is a pure function of (seed, instrument, time): every
// server process with the same seed quotes the same price for the same minute, so that tests
// and several servers agree. Each instrument's daily closes follow a mean-reverting random walk
// around its drift; within a day the price walks minute by minute from the previous close to
// the day's close (a Brownian bridge), so the close at midnight UTC becomes the next day's
// previous close. Not thread-safe: one simulator per thread.
class MarketSimulator
{
public:
    MarketSimulator(Catalogue catalogue, quint64 seed);

    // Nothing for an unknown or priceless instrument.
    std::optional<SimulatedQuote> quote(QStringView id, const QDateTime &at);
    const Catalogue &catalogue() const { return m_catalogue; }
    quint64 seed() const { return m_seed; }

    static constexpr int kMinutesPerDay = 24 * 60;

private:
    double logClose(qsizetype entry, qint64 day) const;
    const std::vector<double> &dayPath(qsizetype entry, qint64 day);
    double gaussian(qsizetype entry, qint64 day, qint64 index) const;

    Catalogue m_catalogue;
    quint64 m_seed;
    std::vector<quint64> m_keys;
    // Log prices of each minute of a day (0 .. 1440) by (entry, day); a handful of days.
    QHash<QPair<qsizetype, qint64>, std::vector<double>> m_paths;
};

} // namespace vantix::server
