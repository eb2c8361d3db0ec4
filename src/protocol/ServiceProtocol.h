#pragma once

#include <QByteArrayView>
#include <QString>

// What the application and the service agree on besides the JSON documents: the endpoint
// paths, the request header names and the API token the application is built with.
namespace vantix::ServiceProtocol {

inline constexpr QStringView kBootstrapPath = u"/api/v1/app/bootstrap";
inline constexpr QStringView kAccountLinkPath = u"/api/v1/app/account-link";
inline constexpr QStringView kUpdatePath = u"/api/v1/app/update";

// Header names as the application writes them; HTTP compares them case-insensitively.
inline constexpr QByteArrayView kAuthorizationHeader = "Authorization";
inline constexpr QByteArrayView kAppVersionHeader = "X-Vantix-App-Version";
inline constexpr QByteArrayView kAppBuildHeader = "X-Vantix-App-Build";
inline constexpr QByteArrayView kAppKeyHeader = "X-Vantix-App-Key";
inline constexpr QByteArrayView kInstallIdHeader = "X-Vantix-Install-Id";
inline constexpr QByteArrayView kSelectedInstrumentsHeader = "X-Vantix-Selected-Instruments";

// The source name of every quote from the service's simulated market.
inline constexpr QStringView kSimulatedSourceName = u"Simulated";

// The token every build of the application sends unless $VANTIX_APP_API_TOKEN names another;
// the service accepts it unless told otherwise.
inline QString builtInApiToken()
{
    return QStringLiteral("apgkez-jrj-h2-2n6l9z3m4p5k7x82d5s2m4q5u5l6p98i");
}

} // namespace vantix::ServiceProtocol
