#pragma once

#include "state/AppSettingsStore.h"
#include "platform/BundleInfo.h"
#include "model/MenuBarSummary.h"
#include "platform/NotificationCenter.h"
#include "alerts/PriceAlert.h"
#include "model/QuoteSnapshot.h"
#include "protocol/UpdateDocument.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace vantix {

// Whether an update check was started by the program or asked for by the user.
enum class UpdateCheckSource { automatic, manual };

class MarketDataProvider;
class UpdateChecker;
class UpdateInstaller;

// The one object the tray, the menu, the settings window and the --print front end read.
// It lives on the main thread; every published value has a change signal, emitted on every
// assignment.
class AppState : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)
    Q_PROPERTY(QString headlineInstrumentID READ headlineInstrumentID NOTIFY headlineInstrumentIDChanged)
    Q_PROPERTY(double refreshIntervalSeconds READ refreshIntervalSeconds NOTIFY refreshIntervalSecondsChanged)
    Q_PROPERTY(QString appKey READ appKey NOTIFY appKeyChanged)
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY accountEmailChanged)
    Q_PROPERTY(QString installID READ installID NOTIFY installIDChanged)
    Q_PROPERTY(bool isCheckingForUpdates READ isCheckingForUpdates NOTIFY isCheckingForUpdatesChanged)
    Q_PROPERTY(bool isInstallingUpdate READ isInstallingUpdate NOTIFY isInstallingUpdateChanged)

public:
    // What the state takes from its surroundings; tests replace parts of it.
    struct Environment
    {
        BundleInfo bundle = BundleInfo::current();
        QString preferencesPath = Preferences::defaultPath();
        // null: desktop notifications on the session bus
        std::shared_ptr<NotificationCenter> notifications;
        // Ends the program after an update install has handed over to its script.
        std::function<void()> quit;
        // The arguments the program runs with, its own name first (as QCoreApplication gives
        // them); the ones after the name are given again to the relaunched program.
        QStringList arguments;
        // The per-user folder in which bundles install updates in place.
        QString applicationsFolder;
    };

    static constexpr double manualUpdateCooldownSeconds = 21600;
    static constexpr double automaticUpdateIntervalSeconds = 86400;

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
    bool isCheckingForUpdates() const { return m_isCheckingForUpdates; }
    bool isInstallingUpdate() const { return m_isInstallingUpdate; }
    const std::optional<QString> &updateMessage() const { return m_updateMessage; }
    const std::optional<QUrl> &updateDownloadURL() const { return m_updateDownloadURL; }

    // Computed values.
    QList<Instrument> unavailableInstruments() const;
    QList<Instrument> headlineOptions() const;
    QUrl serverBaseURL() const;
    static QUrl builtInBaseURL();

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

    // Updates.
    QCoro::Task<> checkForUpdatesAutomaticallyIfNeeded();
    QCoro::Task<> checkForUpdatesManually();
    bool canCheckForUpdatesManually() const;
    std::optional<QDateTime> manualUpdateCheckAvailableAt() const;
    QString versionDisplay() const;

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
    void isCheckingForUpdatesChanged();
    void isInstallingUpdateChanged();
    void updateMessageChanged();
    void updateDownloadURLChanged();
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
    QCoro::Task<> checkForUpdates(UpdateCheckSource source);
    bool canInstallUpdatesInPlace() const;
    QCoro::Task<> installUpdate(UpdateResponse update, UpdateCheckSource source);

    // Assigns a published value and notifies, every time.
    template <typename T, typename Signal>
    void assign(T &member, T value, Signal signal)
    {
        member = std::move(value);
        Q_EMIT(this->*signal)();
    }

    Environment m_environment;
    std::unique_ptr<AppSettingsStore> m_store;
    std::unique_ptr<MarketDataProvider> m_provider;
    std::unique_ptr<UpdateChecker> m_updateChecker;
    std::unique_ptr<UpdateInstaller> m_updateInstaller;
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
    bool m_isCheckingForUpdates = false;
    bool m_isInstallingUpdate = false;
    std::optional<QString> m_updateMessage;
    std::optional<QUrl> m_updateDownloadURL;
};

// "Checking for Update...", "Check for Update after <short time>" or "Check for Update".
QString checkForUpdateTitle(const AppState &state);

// The update-check command and button are usable only when no check or install runs and the
// manual cooldown is over.
bool canStartUpdateCheck(const AppState &state);

} // namespace vantix
