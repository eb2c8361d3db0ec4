#pragma once

#include "model/Instrument.h"
#include "model/Result.h"

#include <QList>
#include <QString>

namespace vantix::server {

// One instrument the service offers, with the parameters of its simulated market.
struct CatalogueEntry
{
    Instrument instrument;
    double basePrice = 100;
    // Yearly drift and volatility of the log price (0.05 = 5 % a year).
    double drift = 0;
    double volatility = 0.2;
    int decimals = 2;
    // Listed but never priced: clients show it as unavailable.
    bool priceless = false;
};

// The instruments the service offers, in the order clients list them.
class Catalogue
{
public:
    Catalogue() = default;
    explicit Catalogue(QList<CatalogueEntry> entries);

    static Catalogue builtIn();
    // A JSON file {"instruments": [{"id": ..., "symbol": ..., ..., "basePrice": 1.5}, ...]}.
    static Result<Catalogue> fromFile(const QString &path);
    static Result<Catalogue> fromJson(const QByteArray &json);

    const QList<CatalogueEntry> &entries() const { return m_entries; }
    const CatalogueEntry *find(QStringView id) const;
    QList<Instrument> instruments() const;
    QStringList defaultSelection() const;

private:
    QList<CatalogueEntry> m_entries;
    QHash<QString, qsizetype> m_index;
};

} // namespace vantix::server
