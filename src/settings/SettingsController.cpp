/*
 * Mirrors the application state into the flat values and lists that the settings QML binds to, and
 * forwards the window's actions to the state. Every watched state or update-flow signal only
 * restarts a zero-interval single-shot timer, so a burst of changes collapses into one sync on the
 * next event-loop turn. sync rebuilds each exposed value, and through change it emits a property's
 * notify signal only when the stored value really differs. The form entries are kept here and sync
 * never overwrites them; instead, the alert instrument the form shows is worked out again from the
 * entry and the current catalogue.
 */
#include "settings/SettingsController.h"

#include "alerts/AlertRules.h"
#include "state/AppState.h"
#include "model/DisplayTexts.h"
#include "settings/SettingsRules.h"
#include "platform/LoginItem.h"
#include "platform/WebAddress.h"

namespace vantix {

using namespace Qt::StringLiterals;

namespace {

// Assigns `value` and reports whether it differed.
template <typename T> bool change(T &member, T value)
{
    // Comparison uses T's operator==. For a QVariantList this compares element by element, so a
    // rebuilt list equal to the old one emits nothing.
    if (member == value)
        return false;
    member = std::move(value);
    return true;
}

// The id and title pair used by the alert instrument rows and the headline options. The
// tracked-instrument rows start from it and add more keys.
QVariantMap titled(const Instrument &instrument)
{
    return {{u"id"_s, instrument.id}, {u"title"_s, instrumentTitle(instrument)}};
}

} // namespace

SettingsController::SettingsController(AppState &state, QObject *parent)
    : QObject(parent), m_state(state), m_startsAtLogin(LoginItem::isEnabled())
{
    // With a zero interval the timeout fires on the next pass of the event loop, and restarting
    // the timer while it is pending still gives only one sync.
    m_syncTimer.setSingleShot(true);
    m_syncTimer.setInterval(0);
    connect(&m_syncTimer, &QTimer::timeout, this, &SettingsController::sync);
    // Every state signal that can alter an exposed value goes through scheduleSync rather than
    // sync, so the update reaches QML only after the handler that caused it has returned.
    for (auto signal :
         {&AppState::instrumentsChanged, &AppState::selectedInstrumentIDsChanged,
          &AppState::headlineInstrumentIDChanged, &AppState::lastErrorChanged,
          &AppState::refreshIntervalSecondsChanged, &AppState::appKeyChanged,
          &AppState::accountEmailChanged, &AppState::priceAlertsChanged})
        connect(&m_state, signal, this, &SettingsController::scheduleSync);
    // The update flow's signals take the same route, including manualCooldownEnded, so the button
    // title and enabled flag are read again when the cooldown ends.
    for (auto signal : {&UpdateController::isCheckingForUpdatesChanged,
                        &UpdateController::isInstallingUpdateChanged,
                        &UpdateController::updateMessageChanged,
                        &UpdateController::updateDownloadURLChanged,
                        &UpdateController::manualCooldownEnded})
        connect(&m_state.updates(), signal, this, &SettingsController::scheduleSync);
    // Filled once at construction so the first bindings see the state's values rather than the
    // empty defaults.
    sync();
}

void SettingsController::scheduleSync()
{
    m_syncTimer.start();
}

void SettingsController::sync()
{
    // Stopping the timer means a direct call cancels any pending scheduled run, so the same state
    // is not synced twice.
    m_syncTimer.stop();
    const AppState &state = m_state;

    if (change(m_accountEmail, state.accountEmail()))
        Q_EMIT accountEmailChanged();
    if (change(m_appKey, state.appKey()))
        Q_EMIT appKeyChanged();
    if (change(m_refreshMinutes, refreshMinutesText(state.refreshIntervalSeconds())))
        Q_EMIT refreshMinutesChanged();
    // A missing error becomes an empty string, so errorText is empty both when there is no error
    // and when the error is empty.
    if (change(m_errorText, state.lastError().value_or(QString())))
        Q_EMIT errorTextChanged();
    if (change(m_noInstrumentsText, vantix::noInstrumentsText(state.lastError())))
        Q_EMIT noInstrumentsTextChanged();

    QVariantList instruments;
    QVariantList alertInstruments;
    qsizetype selected = 0;
    for (const auto &instrument : state.instruments()) {
        // Only catalogue instruments are counted, so selected ids that are not in the catalogue do
        // not raise the count. With 2 of 5 on, the caption reads "2 of 5 instruments selected.".
        const bool on = state.selectedInstrumentIDs().contains(instrument.id);
        selected += on ? 1 : 0;
        QVariantMap row = titled(instrument);
        // The row is appended before category and selected are inserted. Because QVariantMap is a
        // value type, the later inserts do not reach this copy, and the alert rows keep only id
        // and title.
        alertInstruments.append(row);
        row.insert(u"category"_s, capitalizedWords(instrument.category));
        row.insert(u"selected"_s, on);
        instruments.append(row);
    }
    const QString caption = vantix::selectionCaption(selected, state.instruments().size());
    // Both members are updated; either change is announced.
    const bool listChanged = change(m_instruments, std::move(instruments));
    // The caption change sits to the left of ||, so listChanged had to be computed beforehand;
    // otherwise the list would go unassigned whenever the caption changed.
    if (change(m_selectionCaption, caption) || listChanged)
        Q_EMIT instrumentsChanged();
    if (change(m_alertInstruments, std::move(alertInstruments)))
        Q_EMIT alertInstrumentsChanged();

    // The options are read once and used both for the menu rows and for its face title, so both
    // come from the same list.
    const QList<Instrument> options = state.headlineOptions();
    QVariantList headlineOptions;
    for (const auto &instrument : options)
        headlineOptions.append(titled(instrument));
    if (change(m_headlineOptions, std::move(headlineOptions)))
        Q_EMIT headlineOptionsChanged();
    if (change(m_headlineTitle, menuFaceTitle(state.headlineInstrumentID(), options)))
        Q_EMIT headlineTitleChanged();

    QVariantList alerts;
    for (const auto &alert : state.priceAlerts()) {
        // An alert whose instrument is not in the catalogue still gets a row, with a bullet in
        // place of the icon, an empty name and known set to false.
        const auto instrument = state.instrument(alert);
        alerts.append(QVariantMap{
            {u"id"_s, alert.id},
            {u"icon"_s, instrument ? instrument->icon : u"\u2022"_s},
            {u"line"_s, alertLine(alert, instrument)},
            {u"name"_s, instrument ? instrument->name : QString()},
            {u"known"_s, instrument.has_value()},
        });
    }
    if (change(m_priceAlerts, std::move(alerts)))
        Q_EMIT priceAlertsChanged();
    // Runs on every sync, because the chosen alert instrument may have left the catalogue or the
    // catalogue may have just filled.
    updateAlertInstrument();

    const UpdateController &updateFlow = state.updates();
    const auto &message = updateFlow.updateMessage();
    // Uses |= rather than || so that every change call runs and every member is stored; a single
    // updateStateChanged then covers all six values.
    bool updates = change(m_updateButtonTitle, updateFlow.checkForUpdateTitle());
    updates |= change(m_updateButtonEnabled, updateFlow.canStartUpdateCheck());
    updates |= change(m_hasUpdateMessage, message.has_value());
    updates |= change(m_updateMessage, message.value_or(QString()));
    updates |= change(m_isInstallingUpdate, updateFlow.isInstallingUpdate());
    updates |= change(m_hasDownloadURL, updateFlow.updateDownloadURL().has_value());
    if (updates)
        Q_EMIT updateStateChanged();
}

void SettingsController::updateAlertInstrument()
{
    // Resolves the form entry against the current catalogue. For example, an entry whose id is no
    // longer listed falls back to the first headline option.
    const QString id = effectiveAlertInstrumentID(m_alertInstrumentID, m_state.instruments(),
                                                  m_state.headlineOptions());
    QString title;
    // The loop does not stop at a match, so if ids repeat, the title of the last match is used.
    for (const auto &instrument : m_state.instruments()) {
        if (instrument.id == id)
            title = instrumentTitle(instrument);
    }
    // With no instrument at all, menuFaceTitle on an empty list returns "Choose Symbol".
    if (id.isEmpty())
        title = menuFaceTitle(id, {});
    // Same ordering as in sync: the id is stored first so that both assignments happen even when
    // the title changes.
    const bool idChanged = change(m_activeAlertInstrumentID, id);
    if (change(m_alertInstrumentTitle, title) || idChanged)
        Q_EMIT activeAlertInstrumentChanged();
}

void SettingsController::setAppKeyEntry(const QString &text)
{
    if (change(m_appKeyEntry, text))
        Q_EMIT appKeyEntryChanged();
}

void SettingsController::setAlertInstrumentID(const QString &id)
{
    if (change(m_alertInstrumentID, id))
        Q_EMIT alertInstrumentIDChanged();
    // Runs even when the entry did not change, so the resolved id and title are always checked
    // again against the catalogue.
    updateAlertInstrument();
}

void SettingsController::setAlertDirectionName(const QString &name)
{
    const auto direction = priceAlertDirection(name);
    // A name that priceAlertDirection does not recognise is ignored, and the current direction
    // stays in place.
    if (direction && change(m_alertDirection, *direction))
        Q_EMIT alertDirectionChanged();
}

void SettingsController::setAlertTargetPrice(const QString &text)
{
    if (change(m_alertTargetPrice, text))
        Q_EMIT alertTargetPriceChanged();
}

QString SettingsController::alertDirectionTitle() const
{
    return directionTitle(m_alertDirection);
}

QString SettingsController::versionDisplay() const
{
    return m_state.updates().versionDisplay();
}

void SettingsController::saveAppKey()
{
    // The entry is not cleared here; any resulting state change comes back through scheduleSync.
    m_state.saveAppKey(m_appKeyEntry);
}

void SettingsController::openAccountAndPricing()
{
    // A coroutine lambda that is called at once with the state and whose task is not kept. The
    // method returns without waiting, and the page opens when accountPageURL completes, so the
    // state must still exist at that point.
    [](AppState &state) -> QCoro::Task<> {
        const QUrl url = co_await state.accountPageURL();
        openWebAddress(url);
    }(m_state);
}

void SettingsController::selectHeadline(const QString &instrumentID)
{
    m_state.selectHeadline(instrumentID);
}

void SettingsController::toggleInstrument(const QString &instrumentID, bool enabled)
{
    m_state.toggleInstrument(instrumentID, enabled);
}

void SettingsController::addPriceAlert()
{
    // The instrument is worked out at the press, from the catalogue as it is now.
    const QString id = effectiveAlertInstrumentID(m_alertInstrumentID, m_state.instruments(),
                                                  m_state.headlineOptions());
    // The target price is passed to the state as the raw typed text.
    m_state.addPriceAlert(id, m_alertDirection, m_alertTargetPrice);
    // The price field is cleared after every add, while the direction and chosen instrument stay
    // set for the next alert.
    setAlertTargetPrice(QString());
}

void SettingsController::removePriceAlert(const QString &id)
{
    m_state.removePriceAlert(id);
}

void SettingsController::checkForUpdates()
{
    m_state.updates().checkForUpdatesManually();
}

void SettingsController::openDownload()
{
    // Does nothing when the update flow holds no download address.
    if (const auto &url = m_state.updates().updateDownloadURL())
        openWebAddress(*url);
}

void SettingsController::appear()
{
    // Every showing clears the key field, emitting only if it held text.
    setAppKeyEntry(QString());
    // The entry may have been added or removed outside the program meanwhile.
    readStartsAtLogin();
}

void SettingsController::setStartsAtLogin(bool enabled)
{
    const Status written = enabled ? LoginItem::enable(LoginItem::currentProgram())
                                   : LoginItem::disable();
    // A failed write keeps its message as the switch's error text; a successful one clears any
    // earlier error.
    m_startAtLoginError = written ? QString() : written.error().message;
    // The switch shows what LoginItem reports after the attempt rather than the requested value,
    // and startsAtLoginChanged is emitted on every call.
    m_startsAtLogin = LoginItem::isEnabled();
    Q_EMIT startsAtLoginChanged();
}

void SettingsController::readStartsAtLogin()
{
    const bool enabled = LoginItem::isEnabled();
    // Emits only if the entry's presence changed or an old error must be cleared; for example,
    // enabled before and after with no error returns early.
    if (enabled == m_startsAtLogin && m_startAtLoginError.isEmpty())
        return;
    m_startsAtLogin = enabled;
    m_startAtLoginError.clear();
    Q_EMIT startsAtLoginChanged();
}

} // namespace vantix
