#pragma once

#include "model/Instrument.h"
#include "model/Result.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

namespace vantix::server {

// Where a live price of an instrument comes from: a provider by its configuration name and the
// provider's own symbol for the instrument.
struct SourceRef
{
    QString provider;
    QString symbol;

    friend bool operator==(const SourceRef &, const SourceRef &) = default;
};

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
    // Live sources in order of preference; none: the price is simulated.
    QList<SourceRef> sources;
};

// The instruments the service offers, in the order clients list them.
class Catalogue
{
public:
    Catalogue() = default;
    explicit Catalogue(QList<CatalogueEntry> entries);

    static Catalogue builtIn();
    // The built-in instruments that have a source among `providers` (the ones this server can
    // use), each with those sources only.
    static Catalogue builtInLive(const QSet<QString> &providers);
    // A JSON file {"instruments": [{"id": ..., "symbol": ..., ..., "basePrice": 1.5}, ...]}.
    static Result<Catalogue> fromFile(const QString &path);
    static Result<Catalogue> fromJson(const QByteArray &json);

    const QList<CatalogueEntry> &entries() const { return m_entries; }
    const CatalogueEntry *find(QStringView id) const;
    QList<Instrument> instruments() const;
    QStringList defaultSelection() const;
    // Whether any instrument names live sources.
    bool isLive() const;
    // The id an instrument has now: stored selections may hold an id the built-in catalogue
    // has since given up (a currency once quoted the other way round).
    QString currentId(const QString &id) const;

    // Whether a unit is priced in US dollars ("USD per share"); an absent unit says nothing else.
    static bool isPricedInUsd(const QString &unit);

private:
    QList<CatalogueEntry> m_entries;
    QHash<QString, qsizetype> m_index;
    QHash<QString, QString> m_renamed;
};

} // namespace vantix::server
