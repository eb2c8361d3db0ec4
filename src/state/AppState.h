#pragma once

#include "alerts/PriceAlert.h"
#include "model/MenuBarSummary.h"
#include "model/QuoteSnapshot.h"
#include "state/AppSettingsStore.h"
#include "state/Environment.h"
#include "state/UpdateController.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace vantix {

class MarketDataProvider;

// The one object the tray, the menu, the settings window and the --print front end read.
// It lives on the main thread and sequences: refreshes, the selection, the app key and the
// alerts here, the update flow in its UpdateController. Every published value has a change
// signal, emitted when the value changes.
class AppState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)
    Q_PROPERTY(QString headlineInstrumentID READ headlineInstrumentID NOTIFY headlineInstrumentIDChanged)
    Q_PROPERTY(double refreshIntervalSeconds READ refreshIntervalSeconds NOTIFY refreshIntervalSecondsChanged)
    Q_PROPERTY(QString appKey READ appKey NOTIFY appKeyChanged)
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY accountEmailChanged)
    Q_PROPERTY(QString installID READ installID NOTIFY installIDChanged)

public:
    using Environment = vantix::Environment;

    explicit AppState(QObject *parent = nullptr);
    explicit AppState(Environment environment, QObject *parent = nullptr);
    ~AppState() override;

    // Creates the state of the run and schedules `start` on the main thread.
    static AppState *bootstrap(QObject *parent = nullptr);

    // Runs the automatic update check, then starts the refresh loop.
    QCoro::Task<> start();
    // One bootstrap round trip and merge; the outcome shows in the published values.
    QCoro::Task<> refresh();

    // Published values.
    const QList<Instrument> &instruments() const { return m_instruments; }
    const QList<QuoteSnapshot> &quotes() const { return m_quotes; }
    const MenuBarSummary &summary() const { return m_summary; }
    const QSet<QString> &selectedInstrumentIDs() const { return m_selectedInstrumentIDs; }
    const QString &headlineInstrumentID() const { return m_headlineInstrumentID; }
    bool isRefreshing() const { return m_isRefreshing; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    double refreshIntervalSeconds() const { return m_refreshIntervalSeconds; }
    const QSet<QString> &unavailableInstrumentIDs() const { return m_unavailableInstrumentIDs; }
    const QString &appKey() const { return m_appKey; }
    const QString &accountEmail() const { return m_accountEmail; }
    const QString &installID() const { return m_installID; }
    const QList<PriceAlert> &priceAlerts() const { return m_priceAlerts; }

    // Computed values.
    QList<Instrument> unavailableInstruments() const;
    QList<Instrument> headlineOptions() const;
    const QUrl &serverBaseURL() const { return m_environment.serviceBaseURL; }

    // Selection, headline and app key.
    void toggleInstrument(const QString &instrumentID, bool enabled);
    void selectHeadline(const QString &instrumentID);
    QCoro::Task<> saveAppKey(QString text);
    QCoro::Task<QUrl> accountPageURL();

    // Price alerts.
    void addPriceAlert(const QString &instrumentID, PriceAlertDirection direction,
                       const QString &targetPriceText);
    void removePriceAlert(const QString &id);
    std::optional<Instrument> instrument(const PriceAlert &alert) const;

    // The update flow.
    UpdateController &updates() { return *m_updates; }
    const UpdateController &updates() const { return *m_updates; }

    AppSettingsStore &store() { return *m_store; }
    const Environment &environment() const { return m_environment; }

Q_SIGNALS:
    void instrumentsChanged();
    void quotesChanged();
    void summaryChanged();
    void selectedInstrumentIDsChanged();
    void headlineInstrumentIDChanged();
    void isRefreshingChanged();
    void lastErrorChanged();
    void refreshIntervalSecondsChanged();
    void unavailableInstrumentIDsChanged();
    void appKeyChanged();
    void accountEmailChanged();
    void installIDChanged();
    void priceAlertsChanged();
    // After every refresh, successful or not: the point at which the --print front end
    // writes a record. `succeeded` tells which.
    void refreshFinished(bool succeeded);

private:
    void loadSettings();
    void persist();
    void rebuildSummary();
    QCoro::Task<> runRefreshLoop();
    void evaluatePriceAlerts(const QHash<QString, double> &previousPrices);
    void sendPriceAlertNotification(const PriceAlert &alert, const QuoteSnapshot &quote);

    // Assigns a published value and notifies when it changed.
    template <typename T, typename Signal>
    void assign(T &member, T value, Signal signal)
    {
        if (member == value)
            return;
        member = std::move(value);
        Q_EMIT(this->*signal)();
    }

    Environment m_environment;
    std::unique_ptr<AppSettingsStore> m_store;
    std::unique_ptr<MarketDataProvider> m_provider;
    std::unique_ptr<UpdateController> m_updates;
    std::shared_ptr<NotificationCenter> m_notificationCenter;
    bool m_refreshLoopStarted = false;
    // Shared with running coroutines so that they stop touching a destroyed state.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    QList<Instrument> m_instruments;
    QList<QuoteSnapshot> m_quotes;
    MenuBarSummary m_summary = MenuBarSummary::placeholder();
    QSet<QString> m_selectedInstrumentIDs;
    QString m_headlineInstrumentID;
    bool m_isRefreshing = false;
    std::optional<QString> m_lastError;
    double m_refreshIntervalSeconds = 3600;
    QSet<QString> m_unavailableInstrumentIDs;
    QString m_appKey;
    QString m_accountEmail;
    QString m_installID;
    QList<PriceAlert> m_priceAlerts;
};

} // namespace vantix
