#pragma once

#include "alerts/PriceAlert.h"
#include "platform/Preferences.h"

#include <QSet>

namespace vantix {

// The application's settings in the user's preferences. No cache of its own: every read goes
// to the preferences.
class AppSettingsStore
{
public:
    explicit AppSettingsStore(QString preferencesPath);

    // The preferences file the settings live in.
    Preferences &preferences() { return m_preferences; }
    const Preferences &preferences() const { return m_preferences; }

    // Written as the set sorted by code point.
    void setSelectedInstrumentIDs(const QSet<QString> &ids);

    QList<PriceAlert> priceAlerts() const;
    void setPriceAlerts(const QList<PriceAlert> &alerts);

    std::optional<QDateTime> lastManualUpdateCheckAt() const;
    void setLastManualUpdateCheckAt(const std::optional<QDateTime> &moment);
    std::optional<QDateTime> lastAutomaticUpdateCheckAt() const;
    void setLastAutomaticUpdateCheckAt(const std::optional<QDateTime> &moment);

private:
    Preferences m_preferences;
};

namespace keys {
inline const QString selectedInstrumentIDs = QStringLiteral("selectedInstrumentIDs");
inline const QString headlineInstrumentID = QStringLiteral("headlineInstrumentID");
inline const QString refreshIntervalSeconds = QStringLiteral("refreshIntervalSeconds");
inline const QString appKey = QStringLiteral("appKey");
inline const QString accountEmail = QStringLiteral("accountEmail");
inline const QString installID = QStringLiteral("installID");
inline const QString priceAlerts = QStringLiteral("priceAlerts");
inline const QString lastManualUpdateCheckAt = QStringLiteral("lastManualUpdateCheckAt");
inline const QString lastAutomaticUpdateCheckAt = QStringLiteral("lastAutomaticUpdateCheckAt");
} // namespace keys

} // namespace vantix
