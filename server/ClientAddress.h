#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>

namespace vantix::server {

// Who a request comes from, for limits that count per client: the connection's address, or
// the client a trusted proxy names in X-Forwarded-For.
class ClientAddress
{
public:
    // The client behind `peer`: when `peer` is one of `trustedProxies`, the last address in
    // the X-Forwarded-For chain that is not itself a trusted proxy; `peer` otherwise (also
    // when the header is missing or unreadable).
    static QHostAddress resolve(const QHostAddress &peer, const QByteArray &forwardedFor,
                                const QList<QHostAddress> &trustedProxies);
    // The unit one client is counted in: an IPv4 address, or the /64 network of an IPv6
    // address (a single host is usually handed a whole /64). IPv4-mapped IPv6 counts as IPv4.
    static QByteArray limitKey(const QHostAddress &address);
    static bool isTrusted(const QHostAddress &address, const QList<QHostAddress> &trustedProxies);
};

} // namespace vantix::server
