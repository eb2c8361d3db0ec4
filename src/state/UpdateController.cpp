/*
 * Runs the update flow: automatic and manual checks against the service, the cooldown between
 * manual checks, and handing a newer release to an install script. Check times live in the shared
 * AppSettingsStore, so a cooldown lasts across restarts. The message, the download link and the
 * checking and installing flags are published through setters that emit only on a change. A
 * single-shot timer emits manualCooldownEnded when a manual check becomes possible again.
 * Coroutines copy the shared alive flag and stop after an await once the controller is gone.
 */
#include "state/UpdateController.h"

#include "model/DisplayTexts.h"
#include "model/Formatting.h"
#include "model/ReleaseVersion.h"
#include "state/AppSettingsStore.h"
#include "update/UpdateChecker.h"
#include "update/UpdateInstaller.h"

#include <QCoreApplication>
#include <QDir>

#include <algorithm>

namespace vantix {

using namespace Qt::StringLiterals;

// Holds the store by reference, so the store must outlive the controller; AppState declares its
// store before the controller. The installer is built with the bundle's update keys.
UpdateController::UpdateController(const Environment &environment, AppSettingsStore &store,
                                   QObject *parent)
    : QObject(parent), m_environment(environment), m_store(store),
      m_checker(std::make_unique<UpdateChecker>()),
      m_installer(std::make_unique<UpdateInstaller>(environment.bundle.trustedUpdateKeys))
{
    m_cooldownTimer.setSingleShot(true);
    connect(&m_cooldownTimer, &QTimer::timeout, this, [this] {
        // A timer may fire a little early on a busy loop; wait for the real end.
        if (manualUpdateCheckAvailableAt())
            armCooldownTimer();
        else
            Q_EMIT manualCooldownEnded();
    });
    // Armed at once so that a cooldown started in an earlier run still ends with the signal.
    armCooldownTimer();
}

UpdateController::~UpdateController()
{
    *m_alive = false;
}

QString UpdateController::versionDisplay() const
{
    return m_environment.bundle.appVersion() + u" ("_s + m_environment.bundle.appBuild() + u')';
}

bool UpdateController::canCheckForUpdatesManually() const
{
    const auto last = m_store.lastManualUpdateCheckAt();
    if (!last)
        return true;
    return last->secsTo(QDateTime::currentDateTimeUtc()) >= manualUpdateCooldownSeconds;
}

std::optional<QDateTime> UpdateController::manualUpdateCheckAvailableAt() const
{
    const auto last = m_store.lastManualUpdateCheckAt();
    if (!last)
        return std::nullopt;
    const QDateTime available = last->addSecs(qint64(manualUpdateCooldownSeconds));
    if (available > QDateTime::currentDateTimeUtc())
        return available;
    return std::nullopt;
}

QString UpdateController::checkForUpdateTitle() const
{
    return vantix::checkForUpdateTitle(m_isCheckingForUpdates, manualUpdateCheckAvailableAt());
}

bool UpdateController::canStartUpdateCheck() const
{
    // False while a check or install is running, and during the cooldown.
    return !m_isCheckingForUpdates && !m_isInstallingUpdate && canCheckForUpdatesManually();
}

void UpdateController::armCooldownTimer()
{
    if (const auto available = manualUpdateCheckAvailableAt()) {
        // Waits 50 ms past the end so the re-check in the timeout finds the cooldown over. With
        // 90,000 ms left the timer runs 90,050 ms.
        const qint64 wait = QDateTime::currentDateTimeUtc().msecsTo(*available);
        // The clamp keeps the wait between 0 and one day, a range that fits in an int. A stamp far
        // in the future re-arms the timer once a day.
        m_cooldownTimer.start(int(std::clamp<qint64>(wait + 50, 0, 24 * 3600 * 1000)));
    } else {
        // With no cooldown, a pending timer is stopped so no stray signal follows.
        m_cooldownTimer.stop();
    }
}

void UpdateController::setUpdateMessage(std::optional<QString> message)
{
    // The setters below compare first, so repeated values emit nothing.
    if (m_updateMessage == message)
        return;
    m_updateMessage = std::move(message);
    Q_EMIT updateMessageChanged();
}

void UpdateController::setUpdateDownloadURL(std::optional<QUrl> url)
{
    if (m_updateDownloadURL == url)
        return;
    m_updateDownloadURL = std::move(url);
    Q_EMIT updateDownloadURLChanged();
}

void UpdateController::setChecking(bool checking)
{
    if (m_isCheckingForUpdates == checking)
        return;
    m_isCheckingForUpdates = checking;
    Q_EMIT isCheckingForUpdatesChanged();
}

void UpdateController::setInstalling(bool installing)
{
    if (m_isInstallingUpdate == installing)
        return;
    m_isInstallingUpdate = installing;
    Q_EMIT isInstallingUpdateChanged();
}

bool UpdateController::canInstallUpdatesInPlace() const
{
    const QString folder = QDir::cleanPath(m_environment.applicationsFolder) + u'/';
    const QString &bundlePath = m_environment.bundle.bundlePath;
    // A program that does not run from a bundle (a build tree) has nothing to replace.
    return bundlePath.startsWith(folder) && bundlePath.endsWith(u".app"_s);
}

QCoro::Task<> UpdateController::checkForUpdatesAutomaticallyIfNeeded()
{
    const auto last = m_store.lastAutomaticUpdateCheckAt();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A stamp in the future gives a negative elapsed time and so also waits.
    if (last && last->msecsTo(now) < qint64(automaticUpdateIntervalSeconds * 1000))
        co_return;
    m_store.setLastAutomaticUpdateCheckAt(now);
    co_await checkForUpdates(UpdateCheckSource::automatic);
}

QCoro::Task<> UpdateController::checkForUpdatesManually()
{
    if (canCheckForUpdatesManually()) {
        setUpdateMessage(u"Checking for an update..."_s);
        m_store.setLastManualUpdateCheckAt(QDateTime::currentDateTimeUtc());
        // Re-armed after the new stamp so manualCooldownEnded fires when this cooldown ends.
        armCooldownTimer();
        co_await checkForUpdates(UpdateCheckSource::manual);
        co_return;
    }
    if (const auto available = manualUpdateCheckAvailableAt())
        setUpdateMessage(u"Try again after "_s + shortTime(*available) + u'.');
}

QCoro::Task<> UpdateController::checkForUpdates(UpdateCheckSource source)
{
    auto alive = m_alive;
    // Set before the request; it is reset at the end unless the controller was destroyed during an
    // await.
    setChecking(true);
    const BundleInfo &bundle = m_environment.bundle;
    // A missing short version is sent and compared as "0".
    const QString version = bundle.shortVersion.value_or(u"0"_s);
    const qint64 build = parseBuildNumber(bundle.build);
    auto result = co_await m_checker->fetchUpdate(m_environment.serviceBaseURL, version, build);
    if (!*alive)
        co_return;
    // Errors and the up-to-date answer are reported only for manual checks.
    if (!result) {
        if (source == UpdateCheckSource::manual)
            setUpdateMessage(u"Couldn\u2019t check for updates: "_s + result.error().message);
    } else if (const UpdateResponse &update = result.value();
               !isNewerRelease(update.latestVersion, update.latestBuild, version, build)) {
        if (source == UpdateCheckSource::manual) {
            setUpdateDownloadURL(std::nullopt);
            setUpdateMessage(u"You\u2019re up to date."_s);
        }
    } else {
        // Clears an earlier link; the install attempt decides whether to offer it again.
        setUpdateDownloadURL(std::nullopt);
        setUpdateMessage(u"Update "_s + update.latestVersion +
                         u" found. Installing in the background..."_s);
        co_await installUpdate(update);
        if (!*alive)
            co_return;
    }
    setChecking(false);
}

QCoro::Task<> UpdateController::installUpdate(UpdateResponse update)
{
    auto alive = m_alive;
    // Outside the applications folder nothing is prepared; the link and a hint are published
    // instead.
    if (!canInstallUpdatesInPlace()) {
        setUpdateDownloadURL(update.downloadUrl);
        setUpdateMessage(u"Update "_s + update.latestVersion +
                         u" is available. Install VANTIX in Applications to update automatically."_s);
        co_return;
    }
    setInstalling(true);
    setUpdateMessage(u"Installing update "_s + update.latestVersion + u" in the background..."_s);
    const BundleInfo &bundle = m_environment.bundle;
    // The installer refuses anything not newer than this, whatever the server said.
    m_installer->setInstalledRelease(bundle.shortVersion.value_or(u"0"_s),
                                     parseBuildNumber(bundle.build));
    // The new program gets the arguments this one was started with, after its own name.
    const QString identifier = bundle.identifier.value_or(BundleInfo::builtInIdentifier());
    // For example, ["vantix", "--print"] gives ["--print"].
    const QStringList relaunchArguments = m_environment.arguments.mid(1);
    auto preparing = m_installer->prepareInstallScript(
        update, bundle.bundlePath, identifier, qint32(QCoreApplication::applicationPid()),
        relaunchArguments);
    auto script = co_await preparing;
    if (!*alive)
        co_return;
    // A failed preparation becomes a failed status, so both kinds of failure reach the message
    // below.
    Status launched = script ? m_installer->launchScript(script.value()) : Status(script.error());
    if (launched) {
        // On success the installing flag stays set while the environment's quit ends the program.
        m_environment.quit();
        co_return;
    }
    // After a failure the installing flag drops, and the link is offered with the installer's
    // error in the message.
    setInstalling(false);
    setUpdateDownloadURL(update.downloadUrl);
    setUpdateMessage(u"Update "_s + update.latestVersion +
                     u" is available, but automatic install failed: "_s + launched.error().message);
}

} // namespace vantix
