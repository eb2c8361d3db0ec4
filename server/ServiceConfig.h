#pragma once

#include "Catalogue.h"
#include "Storage.h"

#include <QHostAddress>
#include <QUrl>

namespace vantix::server {

// Everything a server process is told at start.
struct ServiceConfig
{
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 8787;
    QString tlsCertPath;
    QString tlsKeyPath;
    DatabaseConfig database;
    QString releasesDir;
    bool demo = false;
    quint64 seed = 0;
    Catalogue catalogue = Catalogue::builtIn();
    QString apiToken;
    // Where clients reach this service from outside (a proxy in front of it); empty: the
    // address listened on.
    QUrl publicUrl;
    // Proxies whose X-Forwarded-For names the client; they are not held to the per-address
    // connection limit.
    QList<QHostAddress> trustedProxies;
    // Requests an installation may make at once before the account's cadence applies.
    double rateBurst = 5;
    // A connection that neither sends nor receives anything for this long is closed.
    int clientTimeoutSeconds = 30;
    // Bytes a connection may send towards one request (headers and body together).
    qint64 maxRequestBytes = 1024 * 1024;
    int maxConnections = 4000;
    int maxConnectionsPerAddress = 64;
    int threads = 1;

    bool tls() const { return !tlsCertPath.isEmpty(); }
};

inline const QString kDemoEmail = QStringLiteral("demo@vantix.local");

} // namespace vantix::server
