#include "app/utils/local_subnet.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <algorithm>

namespace quorvane {

namespace {

// Only 10/8, 172.16/12 and 192.168/16 count; the last two pieces must parse but are not checked.
bool isPrivateIPv4(const QString& address)
{
    const QStringList pieces = address.split(QLatin1Char('.'));
    if (pieces.size() != 4)
        return false;
    int values[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = pieces[i].toInt(&ok, 10);
        if (!ok)
            return false;
    }
    const int a = values[0];
    const int b = values[1];
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

QString subnetOf(const QString& address)
{
    const QStringList pieces = address.split(QLatin1Char('.'));
    return pieces[0] + QLatin1Char('.') + pieces[1] + QLatin1Char('.') + pieces[2] + QStringLiteral(".0/24");
}

QCoro::Task<QList<NetworkInterfaceInfo>> listSystemInterfaces()
{
    QList<NetworkInterfaceInfo> result;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        NetworkInterfaceInfo info{interface.name(), {}, interface.flags().testFlag(QNetworkInterface::IsUp)};
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            const QHostAddress ip = entry.ip();
            if (ip.isNull() || ip.isLoopback() || ip.isLinkLocal())
                continue;
            info.addresses.append(ip.toString());
        }
        if (!info.addresses.isEmpty())
            result.append(std::move(info));
    }
    co_return result;
}

} // namespace

InterfaceLister systemInterfaceLister()
{
    return &listSystemInterfaces;
}

QCoro::Task<std::optional<QString>> detectLocalSubnetCidr(InterfaceLister lister)
{
    const QList<LocalSubnet> subnets = co_await detectLocalSubnets(std::move(lister));
    if (subnets.isEmpty())
        co_return std::nullopt;
    co_return subnets.first().cidr;
}

QCoro::Task<QList<LocalSubnet>> detectLocalSubnets(InterfaceLister lister)
{
    const QList<NetworkInterfaceInfo> interfaces = co_await lister();
    QList<LocalSubnet> subnets;
    for (const NetworkInterfaceInfo& interface : interfaces) {
        if (!interface.up)
            continue;
        for (const QString& address : interface.addresses) {
            if (!isPrivateIPv4(address))
                continue;
            const QString cidr = subnetOf(address);
            const bool known = std::any_of(subnets.cbegin(), subnets.cend(),
                                           [&cidr](const LocalSubnet& subnet) { return subnet.cidr == cidr; });
            if (!known)
                subnets.append({cidr, interface.name, address});
        }
    }
    co_return subnets;
}

std::optional<LocalSubnet> subnetContaining(const QList<LocalSubnet>& subnets, const QString& host)
{
    if (!isPrivateIPv4(host))
        return std::nullopt;
    const QString cidr = subnetOf(host);
    for (const LocalSubnet& subnet : subnets) {
        if (subnet.cidr == cidr)
            return subnet;
    }
    return std::nullopt;
}

QString advertisedRoute(const QList<LocalSubnet>& subnets, const std::optional<QString>& pbxHost,
                        const QString& backendSubnet)
{
    if (pbxHost) {
        if (const std::optional<LocalSubnet> holding = subnetContaining(subnets, *pbxHost))
            return holding->cidr;
    }
    return subnets.isEmpty() ? backendSubnet : subnets.first().cidr;
}

} // namespace quorvane
