/*
 * Turns a connection's address, or a client named by trusted proxies, into the address and
 * counting key that per-client limits use. Every comparison and key goes through normalised, so an
 * IPv4-mapped IPv6 peer and its plain IPv4 form count as one.
 */
#include "ClientAddress.h"

namespace vantix::server {

namespace {
// An IPv4-mapped IPv6 address becomes plain IPv4, so a proxy configured as IPv4 still matches a
// peer accepted on a dual-stack socket.
QHostAddress normalised(const QHostAddress &address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}
} // namespace

bool ClientAddress::isTrusted(const QHostAddress &address,
                              const QList<QHostAddress> &trustedProxies)
{
    const QHostAddress plain = normalised(address);
    for (const QHostAddress &proxy : trustedProxies)
        if (normalised(proxy) == plain)
            return true;
    return false;
}

QHostAddress ClientAddress::resolve(const QHostAddress &peer, const QByteArray &forwardedFor,
                                    const QList<QHostAddress> &trustedProxies)
{
    if (forwardedFor.isEmpty() || !isTrusted(peer, trustedProxies))
        return peer;
    // Each proxy appends the address it received the request from: read from the right, the
    // first address no trusted proxy claims is the client.
    const QList<QByteArray> chain = forwardedFor.split(',');
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        QByteArray text = it->trimmed();
        // "[2001:db8::1]:443" becomes "2001:db8::1": only the text inside the brackets is kept,
        // which also drops a port.
        if (text.startsWith('[') && text.contains(']'))
            text = text.mid(1, text.indexOf(']') - 1);
        QHostAddress hop;
        // An unreadable hop stops the walk, so nothing further left in the chain is believed.
        if (!hop.setAddress(QString::fromLatin1(text)))
            return peer;
        if (!isTrusted(hop, trustedProxies))
            return hop;
    }
    return peer;
}

QByteArray ClientAddress::limitKey(const QHostAddress &address)
{
    const QHostAddress plain = normalised(address);
    if (plain.protocol() == QAbstractSocket::IPv4Protocol)
        return plain.toString().toLatin1();
    Q_IPV6ADDR bytes = plain.toIPv6Address();
    // Zeroing bytes 8 to 15 keeps the /64 prefix: 2001:db8:1:2:aa::1 gives "2001:db8:1:2::/64".
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString().toLatin1() + "/64";
}

} // namespace vantix::server
