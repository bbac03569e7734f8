#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

// The address other machines reach this one at: the IPv4 address of the interface that the
// default route leaves through. Read from /proc/net/route and getifaddrs, without QtNetwork.
namespace NetworkAddress {

struct InterfaceAddress
{
    QString interface;
    quint32 ipv4 = 0; // host order
};

// The interface of the default route in the text of /proc/net/route: among the routes that
// are up with destination and mask 0, the one of the lowest metric. Empty when there is none.
QString defaultRouteInterface(QByteArrayView routeTable);

// The first address of `interface` that is neither link-local (169.254/16) nor loopback, as
// dotted decimal text; absent when it has none.
std::optional<QString> pick(const QString &interface, const QList<InterfaceAddress> &addresses);

// This machine's, now; absent without a default route or a usable address on its interface.
std::optional<QString> current();

} // namespace NetworkAddress
