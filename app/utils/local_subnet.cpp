#include "app/utils/local_subnet.h"

#include <QHostAddress>
#include <QNetworkInterface>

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

QCoro::Task<std::optional<QString>> detectLocalPrivateIPv4(InterfaceLister lister)
{
    const QList<NetworkInterfaceInfo> interfaces = co_await lister();
    for (const NetworkInterfaceInfo& interface : interfaces) {
        for (const QString& address : interface.addresses) {
            if (isPrivateIPv4(address))
                co_return address;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<QList<NetworkInterfaceInfo>> listSystemInterfaces()
{
    QList<NetworkInterfaceInfo> result;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        NetworkInterfaceInfo info{interface.name(), {}};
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
    const std::optional<QString> address = co_await detectLocalPrivateIPv4(std::move(lister));
    if (!address)
        co_return std::nullopt;
    const QStringList pieces = address->split(QLatin1Char('.'));
    co_return pieces[0] + QLatin1Char('.') + pieces[1] + QLatin1Char('.') + pieces[2] + QStringLiteral(".0/24");
}

} // namespace quorvane
