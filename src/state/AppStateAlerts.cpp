// The price-alert operations of AppState.
#include "state/AppState.h"

#include "alerts/AlertRules.h"

#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace vantix {

// Checks the target price, then the instrument, then appends a new alert with a fresh upper-case
// ID and stores the list. Either failure only sets lastError and leaves the alerts unchanged.
void AppState::addPriceAlert(const QString &instrumentID, PriceAlertDirection direction,
                             const QString &targetPriceText)
{
    // The price is checked first, so input wrong in both ways reports the price.
    const auto target = parseAlertTargetPrice(targetPriceText);
    if (!target) {
        assign(m_lastError, std::optional<QString>(invalidAlertPriceMessage()),
               &AppState::lastErrorChanged);
        return;
    }
    // An empty ID is rejected before the search. Any other ID must match one of the instruments
    // from the last successful refresh.
    const bool known =
        !instrumentID.isEmpty() &&
        std::any_of(m_instruments.cbegin(), m_instruments.cend(),
                    [&](const Instrument &i) { return i.id == instrumentID; });
    if (!known) {
        assign(m_lastError, std::optional<QString>(missingAlertInstrumentMessage()),
               &AppState::lastErrorChanged);
        return;
    }
    QList<PriceAlert> alerts = m_priceAlerts;
    alerts.append({QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), instrumentID,
                   direction, *target});
    assign(m_priceAlerts, std::move(alerts), &AppState::priceAlertsChanged);
    persist();
    // Asked after every add, never at start; the answer changes nothing.
    if (auto center = m_notificationCenter)
        QTimer::singleShot(0, this, [center] { center->requestAuthorization(); });
}

void AppState::removePriceAlert(const QString &id)
{
    QList<PriceAlert> alerts = m_priceAlerts;
    // Removes every alert with this ID. An unknown ID leaves the list equal, so no signal is
    // emitted, but the settings are still written.
    alerts.removeIf([&](const PriceAlert &alert) { return alert.id == id; });
    assign(m_priceAlerts, std::move(alerts), &AppState::priceAlertsChanged);
    persist();
}

std::optional<Instrument> AppState::instrument(const PriceAlert &alert) const
{
    // Linear search that returns the first instrument with the alert's ID. It returns nothing once
    // that instrument has left the list.
    for (const auto &instrument : m_instruments) {
        if (instrument.id == alert.instrumentID)
            return instrument;
    }
    return std::nullopt;
}

void AppState::evaluatePriceAlerts(const QHash<QString, double> &previousPrices)
{
    // firedAlerts compares the merged quotes with the prices from before the merge. The alert list
    // itself is left as it is.
    for (const auto &fired : firedAlerts(m_quotes, previousPrices, m_priceAlerts))
        sendPriceAlertNotification(fired.alert, fired.quote);
}

void AppState::sendPriceAlertNotification(const PriceAlert &alert, const QuoteSnapshot &quote)
{
    // Without a notification centre, fired alerts produce no notification.
    if (!m_notificationCenter)
        return;
    const AlertNotification n = alertNotification({alert, quote}, QDateTime::currentDateTimeUtc());
    m_notificationCenter->post(n.identifier, n.title, n.body);
}

} // namespace vantix
