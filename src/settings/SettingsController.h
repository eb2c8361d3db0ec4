/*
 * Declares the QML-facing settings controller. Each read-only property is backed by a cached
 * member that sync fills from the state, and its notify signal fires only when that cache changes.
 * Properties that share a signal are read again together: hasCatalogue, instruments and
 * selectionCaption on instrumentsChanged, and the six update-card values on updateStateChanged.
 * The form entries have setters that QML writes. The actions are invokable and forward to the
 * state, whose resulting changes come back through the timer-driven sync.
 */
#pragma once

#include "alerts/PriceAlert.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace vantix {

// A forward declaration is enough here, because the controller keeps only a reference to the
// state.
class AppState;

// What the settings window shows and does, for QML: the values of the state turned into
// texts and lists, the window's form entries (they live as long as the window), and the
// actions, each calling one operation of the state. Changes of the state reach the window
// on the next turn of the event loop, so a control is never torn down inside its own handler.
class SettingsController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings window makes its own controller.")

    // Form entries.
    Q_PROPERTY(QString appKeyEntry READ appKeyEntry WRITE setAppKeyEntry NOTIFY appKeyEntryChanged)
    Q_PROPERTY(QString alertInstrumentID READ alertInstrumentID WRITE setAlertInstrumentID NOTIFY
                   alertInstrumentIDChanged)
    Q_PROPERTY(QString alertDirection READ alertDirectionName WRITE setAlertDirectionName NOTIFY
                   alertDirectionChanged)
    Q_PROPERTY(QString alertTargetPrice READ alertTargetPrice WRITE setAlertTargetPrice NOTIFY
                   alertTargetPriceChanged)

    // Account card.
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY accountEmailChanged)
    Q_PROPERTY(QString appKey READ appKey NOTIFY appKeyChanged)
    Q_PROPERTY(QString refreshMinutes READ refreshMinutes NOTIFY refreshMinutesChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)

    // Catalogue: tracked instruments, headline and the alert form's instruments.
    Q_PROPERTY(bool hasCatalogue READ hasCatalogue NOTIFY instrumentsChanged)
    Q_PROPERTY(QVariantList instruments READ instruments NOTIFY instrumentsChanged)
    Q_PROPERTY(QString selectionCaption READ selectionCaption NOTIFY instrumentsChanged)
    Q_PROPERTY(QString noInstrumentsText READ noInstrumentsText NOTIFY noInstrumentsTextChanged)
    Q_PROPERTY(QVariantList headlineOptions READ headlineOptions NOTIFY headlineOptionsChanged)
    Q_PROPERTY(QString headlineTitle READ headlineTitle NOTIFY headlineTitleChanged)

    // Price alerts card.
    Q_PROPERTY(QVariantList alertInstruments READ alertInstruments NOTIFY alertInstrumentsChanged)
    Q_PROPERTY(QString activeAlertInstrumentID READ activeAlertInstrumentID NOTIFY
                   activeAlertInstrumentChanged)
    Q_PROPERTY(
        QString alertInstrumentTitle READ alertInstrumentTitle NOTIFY activeAlertInstrumentChanged)
    Q_PROPERTY(QString alertDirectionTitle READ alertDirectionTitle NOTIFY alertDirectionChanged)
    Q_PROPERTY(QVariantList priceAlerts READ priceAlerts NOTIFY priceAlertsChanged)

    // Start at login (the Display card).
    Q_PROPERTY(bool startsAtLogin READ startsAtLogin NOTIFY startsAtLoginChanged)
    Q_PROPERTY(QString startAtLoginError READ startAtLoginError NOTIFY startsAtLoginChanged)

    // Version & Updates card.
    Q_PROPERTY(QString versionDisplay READ versionDisplay CONSTANT)
    Q_PROPERTY(QString updateButtonTitle READ updateButtonTitle NOTIFY updateStateChanged)
    Q_PROPERTY(bool updateButtonEnabled READ updateButtonEnabled NOTIFY updateStateChanged)
    Q_PROPERTY(bool hasUpdateMessage READ hasUpdateMessage NOTIFY updateStateChanged)
    Q_PROPERTY(QString updateMessage READ updateMessage NOTIFY updateStateChanged)
    Q_PROPERTY(bool isInstallingUpdate READ isInstallingUpdate NOTIFY updateStateChanged)
    Q_PROPERTY(bool hasDownloadURL READ hasDownloadURL NOTIFY updateStateChanged)

public:
    // The state is held by reference and must outlive the controller; construction connects to its
    // signals and syncs once.
    explicit SettingsController(AppState &state, QObject *parent = nullptr);

    const QString &appKeyEntry() const { return m_appKeyEntry; }
    void setAppKeyEntry(const QString &text);
    const QString &alertInstrumentID() const { return m_alertInstrumentID; }
    void setAlertInstrumentID(const QString &id);
    PriceAlertDirection alertDirection() const { return m_alertDirection; }
    // The direction is exposed to QML as a string through rawValue; QML writes a name back, which
    // setAlertDirectionName parses.
    QString alertDirectionName() const { return rawValue(m_alertDirection); }
    void setAlertDirectionName(const QString &name);
    const QString &alertTargetPrice() const { return m_alertTargetPrice; }
    void setAlertTargetPrice(const QString &text);

    const QString &accountEmail() const { return m_accountEmail; }
    const QString &appKey() const { return m_appKey; }
    const QString &refreshMinutes() const { return m_refreshMinutes; }
    const QString &errorText() const { return m_errorText; }
    // Derived from the cached rows rather than the state, so it changes together with its notify
    // signal, instrumentsChanged.
    bool hasCatalogue() const { return !m_instruments.isEmpty(); }
    const QVariantList &instruments() const { return m_instruments; }
    const QString &selectionCaption() const { return m_selectionCaption; }
    const QString &noInstrumentsText() const { return m_noInstrumentsText; }
    const QVariantList &headlineOptions() const { return m_headlineOptions; }
    const QString &headlineTitle() const { return m_headlineTitle; }
    const QVariantList &alertInstruments() const { return m_alertInstruments; }
    const QString &activeAlertInstrumentID() const { return m_activeAlertInstrumentID; }
    const QString &alertInstrumentTitle() const { return m_alertInstrumentTitle; }
    // Computed on each read from the direction entry, which is why alertDirectionChanged is its
    // notify signal.
    QString alertDirectionTitle() const;
    const QVariantList &priceAlerts() const { return m_priceAlerts; }
    // Read from the update flow on each call, but declared CONSTANT, so QML does not expect it to
    // change.
    QString versionDisplay() const;
    const QString &updateButtonTitle() const { return m_updateButtonTitle; }
    bool updateButtonEnabled() const { return m_updateButtonEnabled; }
    bool hasUpdateMessage() const { return m_hasUpdateMessage; }
    const QString &updateMessage() const { return m_updateMessage; }
    bool isInstallingUpdate() const { return m_isInstallingUpdate; }
    bool hasDownloadURL() const { return m_hasDownloadURL; }

    // Actions.
    Q_INVOKABLE void saveAppKey();
    // Returns before the page opens, because the address is fetched asynchronously.
    Q_INVOKABLE void openAccountAndPricing();
    Q_INVOKABLE void selectHeadline(const QString &instrumentID);
    Q_INVOKABLE void toggleInstrument(const QString &instrumentID, bool enabled);
    // Adds an alert for the instrument resolved at the moment of the press, then clears the target
    // price entry.
    Q_INVOKABLE void addPriceAlert();
    Q_INVOKABLE void removePriceAlert(const QString &id);
    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE void openDownload();
    // Writes or removes the autostart entry; the switch then shows whether the entry exists.
    Q_INVOKABLE void setStartsAtLogin(bool enabled);
    // Holds what LoginItem reported at the last read or write, which can differ from the value
    // last requested.
    bool startsAtLogin() const { return m_startsAtLogin; }
    const QString &startAtLoginError() const { return m_startAtLoginError; }

    // Run whenever the window comes on screen: the key field starts empty.
    void appear();

    // Applies the state's pending changes now instead of on the next turn of the event loop.
    void sync();

Q_SIGNALS:
    void appKeyEntryChanged();
    void alertInstrumentIDChanged();
    void alertDirectionChanged();
    void alertTargetPriceChanged();
    void accountEmailChanged();
    void appKeyChanged();
    void refreshMinutesChanged();
    void errorTextChanged();
    void instrumentsChanged();
    void noInstrumentsTextChanged();
    void headlineOptionsChanged();
    void headlineTitleChanged();
    void alertInstrumentsChanged();
    void activeAlertInstrumentChanged();
    void priceAlertsChanged();
    // A single signal for all six update-card properties.
    void updateStateChanged();
    // Shared by startsAtLogin and startAtLoginError.
    void startsAtLoginChanged();

private:
    // Reads the entry again and emits only on a change of presence or when clearing an old error;
    // appear calls it.
    void readStartsAtLogin();
    // Restarts the zero-interval timer and is connected to the change signals of the state and its
    // update flow.
    void scheduleSync();
    // Works out the alert form's effective instrument and title from the entry and the catalogue;
    // both sync and setAlertInstrumentID call it.
    void updateAlertInstrument();

    // Not owned by the controller.
    AppState &m_state;
    bool m_startsAtLogin = false;
    QString m_startAtLoginError;
    // Single-shot with an interval of 0, set up in the constructor, so any number of restarts
    // before it fires leads to one sync.
    QTimer m_syncTimer;

    // Form entries, written only by QML setters or the controller's own actions and never by sync.
    QString m_appKeyEntry;
    QString m_alertInstrumentID;
    // The alert form starts at above until QML chooses another direction.
    PriceAlertDirection m_alertDirection = PriceAlertDirection::above;
    QString m_alertTargetPrice;

    // Caches built by sync: each getter returns one of these, and a notify signal fires only when
    // one of them changes.
    QString m_accountEmail;
    QString m_appKey;
    QString m_refreshMinutes;
    QString m_errorText;
    // Rows with id, title, category and selected keys, one per catalogue instrument, in catalogue
    // order.
    QVariantList m_instruments;
    QString m_selectionCaption;
    QString m_noInstrumentsText;
    QVariantList m_headlineOptions;
    QString m_headlineTitle;
    // Rows with only id and title, one per catalogue instrument.
    QVariantList m_alertInstruments;
    // The id the alert form will use. It can differ from m_alertInstrumentID when that entry is
    // empty or not in the catalogue, and it is empty when the catalogue and the headline options
    // are both empty.
    QString m_activeAlertInstrumentID;
    QString m_alertInstrumentTitle;
    // Rows with id, icon, line, name and known keys, one per price alert in the state's order.
    QVariantList m_priceAlerts;
    QString m_updateButtonTitle;
    bool m_updateButtonEnabled = false;
    bool m_hasUpdateMessage = false;
    QString m_updateMessage;
    bool m_isInstallingUpdate = false;
    bool m_hasDownloadURL = false;
};

} // namespace vantix
