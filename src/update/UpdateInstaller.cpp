#include "UpdateInstaller.h"

namespace vantix {

// In-place installs are being built; until then every attempt falls back to the download offer.
struct UpdateInstaller::Private
{
};

UpdateInstaller::UpdateInstaller(QList<QByteArray>) : d(std::make_unique<Private>()) {}
UpdateInstaller::~UpdateInstaller() = default;

QCoro::Task<Result<QString>> UpdateInstaller::prepareInstallScript(UpdateResponse, QString, QString,
                                                                   qint32, QStringList)
{
    co_return Error{Error::Kind::Install, QStringLiteral("In-place install is not available yet.")};
}

Status UpdateInstaller::launchScript(const QString &)
{
    return Error{Error::Kind::Install, QStringLiteral("In-place install is not available yet.")};
}

} // namespace vantix
