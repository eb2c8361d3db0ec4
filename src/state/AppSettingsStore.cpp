/*
 * Turns the settings that need conversion into preference values. The ID set is written as a
 * sorted list. Alerts pass through the price-alert codec. Optional dates are written as the date
 * or as an empty QVariant, and every read goes to the preferences again.
 */
#include "state/AppSettingsStore.h"

#include "alerts/PriceAlertCodec.h"
#include "model/Selection.h"

namespace vantix {

AppSettingsStore::AppSettingsStore(QString preferencesPath) : m_preferences(std::move(preferencesPath)) {}

void AppSettingsStore::setSelectedInstrumentIDs(const QSet<QString> &ids)
{
    // Sorting makes the stored list independent of QSet's hash order, so the same set always
    // writes the same list.
    m_preferences.set(keys::selectedInstrumentIDs, sortedByCodePoint(ids));
}

QList<PriceAlert> AppSettingsStore::priceAlerts() const
{
    const auto data = m_preferences.data(keys::priceAlerts);
    // A missing key gives an empty list.
    if (!data)
        return {};
    // Data that the codec cannot decode also gives an empty list instead of an error.
    return decodePriceAlerts(*data).value_or(QList<PriceAlert>());
}

void AppSettingsStore::setPriceAlerts(const QList<PriceAlert> &alerts)
{
    m_preferences.set(keys::priceAlerts, encodePriceAlerts(alerts));
}

std::optional<QDateTime> AppSettingsStore::lastManualUpdateCheckAt() const
{
    return m_preferences.date(keys::lastManualUpdateCheckAt);
}

void AppSettingsStore::setLastManualUpdateCheckAt(const std::optional<QDateTime> &moment)
{
    // nullopt is written as an empty QVariant; a set moment is written as the QDateTime itself.
    m_preferences.set(keys::lastManualUpdateCheckAt, moment ? QVariant(*moment) : QVariant());
}

std::optional<QDateTime> AppSettingsStore::lastAutomaticUpdateCheckAt() const
{
    return m_preferences.date(keys::lastAutomaticUpdateCheckAt);
}

void AppSettingsStore::setLastAutomaticUpdateCheckAt(const std::optional<QDateTime> &moment)
{
    m_preferences.set(keys::lastAutomaticUpdateCheckAt, moment ? QVariant(*moment) : QVariant());
}

} // namespace vantix
