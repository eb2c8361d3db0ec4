// The update operations of AppState: the two check schedules, reporting, and the hand-over to
// the installer.
#include "model/ReleaseVersion.h"
#include "state/AppState.h"

#include "model/Formatting.h"
#include "update/UpdateChecker.h"
#include "update/UpdateInstaller.h"

#include <QCoreApplication>
#include <QDir>

namespace vantix {

using namespace Qt::StringLiterals;

QString AppState::versionDisplay() const
{
    // For example, version "2.4" and build "118" give "2.4 (118)".
    return m_environment.bundle.appVersion() + u" ("_s + m_environment.bundle.appBuild() + u')';
}

bool AppState::canCheckForUpdatesManually() const
{
    const auto last = m_store->lastManualUpdateCheckAt();
    if (!last)
        return true;
    // The whole seconds since the stamp must reach the cooldown. A stamp in the future gives a
    // negative count and keeps the check blocked.
    return last->secsTo(QDateTime::currentDateTimeUtc()) >= manualUpdateCooldownSeconds;
}

// Returns the moment the cooldown ends, or nothing when there is no stamp or the cooldown has
// passed. At the exact end, canCheckForUpdatesManually is already true and this returns nothing,
// so the two agree.
std::optional<QDateTime> AppState::manualUpdateCheckAvailableAt() const
{
    const auto last = m_store->lastManualUpdateCheckAt();
    if (!last)
        return std::nullopt;
    const QDateTime available = last->addSecs(qint64(manualUpdateCooldownSeconds));
    if (available > QDateTime::currentDateTimeUtc())
        return available;
    return std::nullopt;
}

bool AppState::canInstallUpdatesInPlace() const
{
    // The folder is cleaned and given one trailing slash. With ~/Applications, a bundle at
    // ~/Applications/VANTIX.app qualifies, but ~/ApplicationsOld/VANTIX.app does not.
    const QString folder = QDir::cleanPath(m_environment.applicationsFolder) + u'/';
    const QString &bundlePath = m_environment.bundle.bundlePath;
    // A program that does not run from a bundle (a build tree) has nothing to replace.
    return bundlePath.startsWith(folder) && bundlePath.endsWith(u".app"_s);
}

QCoro::Task<> AppState::checkForUpdatesAutomaticallyIfNeeded()
{
    const auto last = m_store->lastAutomaticUpdateCheckAt();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A stamp in the future gives a negative elapsed time and so also waits.
    if (last && last->msecsTo(now) < qint64(automaticUpdateIntervalSeconds * 1000))
        co_return;
    // The stamp is written before the check, so a failed check still waits the full interval.
    m_store->setLastAutomaticUpdateCheckAt(now);
    co_await checkForUpdates(UpdateCheckSource::automatic);
}

QCoro::Task<> AppState::checkForUpdatesManually()
{
    if (canCheckForUpdatesManually()) {
        assign(m_updateMessage, std::optional<QString>(u"Checking for an update..."_s),
               &AppState::updateMessageChanged);
        // The stamp is written before the request, so the cooldown runs from the request even when
        // the check fails.
        m_store->setLastManualUpdateCheckAt(QDateTime::currentDateTimeUtc());
        co_await checkForUpdates(UpdateCheckSource::manual);
        co_return;
    }
    // Inside the cooldown no request is made; only the message changes, naming when to try again.
    if (const auto available = manualUpdateCheckAvailableAt())
        assign(m_updateMessage,
               std::optional<QString>(u"Try again after "_s + shortTime(*available) + u'.'),
               &AppState::updateMessageChanged);
}

QCoro::Task<> AppState::checkForUpdates(UpdateCheckSource source)
{
    auto alive = m_alive;
    // Published before the request so views can show that a check is running.
    assign(m_isCheckingForUpdates, true, &AppState::isCheckingForUpdatesChanged);
    const BundleInfo &bundle = m_environment.bundle;
    // A missing short version is sent and compared as "0".
    const QString version = bundle.shortVersion.value_or(u"0"_s);
    const qint64 build = parseBuildNumber(bundle.build);
    auto result = co_await m_updateChecker->fetchUpdate(serverBaseURL(), version, build);
    if (!*alive)
        co_return;
    // Errors and the up-to-date answer are reported only for manual checks. An automatic check
    // stays silent about them.
    if (!result) {
        if (source == UpdateCheckSource::manual)
            assign(m_updateMessage,
                   std::optional<QString>(u"Couldn\u2019t check for updates: "_s + result.error().message),
                   &AppState::updateMessageChanged);
    } else if (const UpdateResponse &update = result.value();
               !isNewerRelease(update.latestVersion, update.latestBuild, version, build)) {
        if (source == UpdateCheckSource::manual) {
            assign(m_updateDownloadURL, std::optional<QUrl>(), &AppState::updateDownloadURLChanged);
            assign(m_updateMessage, std::optional<QString>(u"You\u2019re up to date."_s),
                   &AppState::updateMessageChanged);
        }
    } else {
        // Clears any earlier download link; the install attempt decides whether to offer one
        // again.
        assign(m_updateDownloadURL, std::optional<QUrl>(), &AppState::updateDownloadURLChanged);
        assign(m_updateMessage,
               std::optional<QString>(u"Update "_s + update.latestVersion +
                                      u" found. Installing in the background..."_s),
               &AppState::updateMessageChanged);
        co_await installUpdate(update, source);
        // If the state was destroyed during the install, the checking flag is left as it is.
        if (!*alive)
            co_return;
    }
    assign(m_isCheckingForUpdates, false, &AppState::isCheckingForUpdatesChanged);
}

// Either hands the update to a prepared script and quits, or publishes the download link with a
// reason.
QCoro::Task<> AppState::installUpdate(UpdateResponse update, UpdateCheckSource)
{
    auto alive = m_alive;
    // Outside the applications folder nothing is prepared; the link and a hint are shown instead.
    if (!canInstallUpdatesInPlace()) {
        assign(m_updateDownloadURL, std::optional<QUrl>(update.downloadUrl),
               &AppState::updateDownloadURLChanged);
        assign(m_updateMessage,
               std::optional<QString>(u"Update "_s + update.latestVersion +
                                      u" is available. Install VANTIX in Applications to update automatically."_s),
               &AppState::updateMessageChanged);
        co_return;
    }
    assign(m_isInstallingUpdate, true, &AppState::isInstallingUpdateChanged);
    assign(m_updateMessage,
           std::optional<QString>(u"Installing update "_s + update.latestVersion +
                                  u" in the background..."_s),
           &AppState::updateMessageChanged);
    const BundleInfo &bundle = m_environment.bundle;
    // The installer refuses anything not newer than this, whatever the server said.
    m_updateInstaller->setInstalledRelease(bundle.shortVersion.value_or(u"0"_s),
                                           parseBuildNumber(bundle.build));
    // The new program gets the arguments this one was started with, after its own name.
    const QString identifier = bundle.identifier.value_or(BundleInfo::builtInIdentifier());
    // For example, the arguments ["vantix", "--print"] give the relaunch arguments ["--print"].
    const QStringList relaunchArguments = m_environment.arguments.mid(1);
    auto preparing = m_updateInstaller->prepareInstallScript(
        update, bundle.bundlePath, identifier, qint32(QCoreApplication::applicationPid()),
        relaunchArguments);
    auto script = co_await preparing;
    if (!*alive)
        co_return;
    // A failed preparation becomes a failed status, so both kinds of failure reach the one message
    // below.
    Status launched = script ? m_updateInstaller->launchScript(script.value()) : Status(script.error());
    if (launched) {
        // On success the installing flag stays set while the environment's quit ends the program.
        m_environment.quit();
        co_return;
    }
    // After a failure the installing flag drops, the link is offered, and the message includes the
    // installer's error.
    assign(m_isInstallingUpdate, false, &AppState::isInstallingUpdateChanged);
    assign(m_updateDownloadURL, std::optional<QUrl>(update.downloadUrl),
           &AppState::updateDownloadURLChanged);
    assign(m_updateMessage,
           std::optional<QString>(u"Update "_s + update.latestVersion +
                                  u" is available, but automatic install failed: "_s +
                                  launched.error().message),
           &AppState::updateMessageChanged);
}

} // namespace vantix
