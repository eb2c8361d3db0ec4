#pragma once

#include "model/QuoteSnapshot.h"

#include <QSet>

namespace vantix {

// One bootstrap answer of the service, converted into the application's own types.
struct AppPayload
{
    QList<Instrument> instruments;
    QList<QuoteSnapshot> snapshots;
    QSet<QString> unavailableIDs;
    double refreshSeconds = 0;
    QString installID;
    QString accountEmail;
    QSet<QString> selectedInstrumentIDs;

    friend bool operator==(const AppPayload &, const AppPayload &) = default;
};

} // namespace vantix
