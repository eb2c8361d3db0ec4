#pragma once

#include "protocol/UpdateDocument.h"
#include "state/Environment.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace vantix {

class AppSettingsStore;
class UpdateChecker;
class UpdateInstaller;

// Whether an update check was started by the program or asked for by the user.
enum class UpdateCheckSource { automatic, manual };

// The update flow: the daily automatic check, the manual check with its cooldown, the install
// in place or the offer to download, and what the menu and the settings window show of it.
// Every published value signals only when it changes; the end of the manual cooldown, which no
// value change announces, is signalled by a timer of its own.
class UpdateController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isCheckingForUpdates READ isCheckingForUpdates NOTIFY isCheckingForUpdatesChanged)
    Q_PROPERTY(bool isInstallingUpdate READ isInstallingUpdate NOTIFY isInstallingUpdateChanged)

public:
    static constexpr double manualUpdateCooldownSeconds = 21600;
    static constexpr double automaticUpdateIntervalSeconds = 86400;

    // `environment` and `store` outlive the controller (the state owns all three).
    UpdateController(const Environment &environment, AppSettingsStore &store,
                     QObject *parent = nullptr);
    ~UpdateController() override;

    QCoro::Task<> checkForUpdatesAutomaticallyIfNeeded();
    QCoro::Task<> checkForUpdatesManually();

    // Published values.
    bool isCheckingForUpdates() const { return m_isCheckingForUpdates; }
    bool isInstallingUpdate() const { return m_isInstallingUpdate; }
    const std::optional<QString> &updateMessage() const { return m_updateMessage; }
    const std::optional<QUrl> &updateDownloadURL() const { return m_updateDownloadURL; }

    // The manual cooldown: over when no manual check ran in the last six hours.
    bool canCheckForUpdatesManually() const;
    std::optional<QDateTime> manualUpdateCheckAvailableAt() const;

    // The update-check command of the menu and the settings window: "Checking for Update...",
    // "Check for Update after <short time>" or "Check for Update"; usable only when no check or
    // install runs and the manual cooldown is over.
    QString checkForUpdateTitle() const;
    bool canStartUpdateCheck() const;

    // "<version> (<build>)".
    QString versionDisplay() const;

Q_SIGNALS:
    void isCheckingForUpdatesChanged();
    void isInstallingUpdateChanged();
    void updateMessageChanged();
    void updateDownloadURLChanged();
    // The manual cooldown has run out: the command's title and state change with it.
    void manualCooldownEnded();

private:
    QCoro::Task<> checkForUpdates(UpdateCheckSource source);
    QCoro::Task<> installUpdate(UpdateResponse update);
    bool canInstallUpdatesInPlace() const;
    void setUpdateMessage(std::optional<QString> message);
    void setUpdateDownloadURL(std::optional<QUrl> url);
    void setChecking(bool checking);
    void setInstalling(bool installing);
    void armCooldownTimer();

    const Environment &m_environment;
    AppSettingsStore &m_store;
    std::unique_ptr<UpdateChecker> m_checker;
    std::unique_ptr<UpdateInstaller> m_installer;
    QTimer m_cooldownTimer;
    // Shared with running coroutines so that they stop touching a destroyed controller.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    bool m_isCheckingForUpdates = false;
    bool m_isInstallingUpdate = false;
    std::optional<QString> m_updateMessage;
    std::optional<QUrl> m_updateDownloadURL;
};

} // namespace vantix
