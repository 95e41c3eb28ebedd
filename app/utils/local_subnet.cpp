/*
 * Finds the private IPv4 networks this computer is on and answers questions about them: which one
 * holds a host, which route to advertise, and why connections failed fast. An InterfaceLister
 * supplies the interfaces, and detectLocalSubnets reduces them to a list of distinct /24 networks
 * that the other functions take as input. Networks are compared as CIDR text, so both sides must
 * be in the form subnetOf writes. The order of the interfaces matters, because the first subnet is
 * the fallback choice.
 */
#include "app/utils/local_subnet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>

#include <algorithm>

#ifdef Q_OS_MACOS
#include <QHash>
#include <SystemConfiguration/SystemConfiguration.h>
#endif

namespace quorvane {

namespace {

QString subnetOf(const QString& address)
{
    const QStringList pieces = address.split(QLatin1Char('.'));
    return pieces[0] + QLatin1Char('.') + pieces[1] + QLatin1Char('.') + pieces[2] + QStringLiteral(".0/24");
}

#ifdef Q_OS_MACOS
// SystemConfiguration's own name for each BSD interface ("en0" -> "Wi-Fi"), localized as the system shows it.
QHash<QString, QString> macDisplayNames()
{
    QHash<QString, QString> names;
    // The Copy in the name means the array is ours to release. The interfaces and strings taken
    // from it below are borrowed, so they are turned into QStrings before the CFRelease. CFRelease
    // must not be given null, hence the early return.
    const CFArrayRef all = SCNetworkInterfaceCopyAll();
    if (!all)
        return names;
    for (CFIndex i = 0; i < CFArrayGetCount(all); ++i) {
        const auto interface = static_cast<SCNetworkInterfaceRef>(CFArrayGetValueAtIndex(all, i));
        const CFStringRef bsd = SCNetworkInterfaceGetBSDName(interface);
        const CFStringRef shown = SCNetworkInterfaceGetLocalizedDisplayName(interface);
        if (bsd && shown)
            names.insert(QString::fromCFString(bsd), QString::fromCFString(shown));
    }
    CFRelease(all);
    return names;
}
#endif

InterfaceKind qtKind(const QNetworkInterface& interface)
{
#ifdef Q_OS_LINUX
    return interfaceKindFromSysfs(QStringLiteral("/sys/class/net"), interface.name());
#else
    switch (interface.type()) {
    case QNetworkInterface::Wifi:
        return InterfaceKind::wifi;
    case QNetworkInterface::Ethernet:
        return InterfaceKind::ethernet;
    default:
        return InterfaceKind::other;
    }
#endif
}

QCoro::Task<QList<NetworkInterfaceInfo>> listSystemInterfaces()
{
    QList<NetworkInterfaceInfo> result;
#ifdef Q_OS_MACOS
    const QHash<QString, QString> displayNames = macDisplayNames();
#endif
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        // Interfaces that are down are listed too, with the flag recorded; detectLocalSubnets is
        // where they are skipped.
        NetworkInterfaceInfo info{interface.name(), {}, interface.flags().testFlag(QNetworkInterface::IsUp), {}, {}};
        info.kind = qtKind(interface);
#ifdef Q_OS_MACOS
        info.displayName = displayNames.value(interface.name());
#endif
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            const QHostAddress ip = entry.ip();
            // Link-local addresses, such as 169.254.x.x, are dropped here. Other IPv6 addresses
            // stay in the list and fall out later, at isPrivateIPv4.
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
                subnets.append({cidr, interface.name, address, interface.kind, interface.displayName});
        }
    }
    co_return subnets;
}

QString subnetRange(const QString& cidr)
{
    const qsizetype lastDot = cidr.lastIndexOf(QLatin1Char('.'));
    return lastDot < 0 ? cidr : cidr.left(lastDot) + QStringLiteral(".x");
}

InterfaceKind interfaceKindFromSysfs(const QString& sysClassNet, const QString& name)
{
    // A name that is not one folder must not walk the tree.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String(".."))
        return InterfaceKind::other;
    const QDir folder(sysClassNet + QLatin1Char('/') + name);
    // Wi-Fi and bridge interfaces can report type 1 as well, so both folders have to be looked for
    // before the type file is read.
    if (QFileInfo(folder.filePath(QStringLiteral("wireless"))).isDir())
        return InterfaceKind::wifi;
    if (QFileInfo(folder.filePath(QStringLiteral("bridge"))).isDir())
        return InterfaceKind::other;
    QFile type(folder.filePath(QStringLiteral("type")));
    if (!type.open(QIODevice::ReadOnly))
        return InterfaceKind::other;
    // The file's text ends in a newline, which trimmed() removes before the comparison.
    return type.read(16).trimmed() == "1" ? InterfaceKind::ethernet : InterfaceKind::other;
}

std::optional<LocalSubnet> subnetContaining(const QList<LocalSubnet>& subnets, const QString& host)
{
    // Also guards subnetOf, which needs dotted pieces; a host name or a public address therefore
    // belongs to no subnet.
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
                        const std::optional<QString>& searchedSubnet, const QString& backendSubnet)
{
    if (pbxHost) {
        if (const std::optional<LocalSubnet> holding = subnetContaining(subnets, *pbxHost))
            return holding->cidr;
    }
    // With Wi-Fi and the office cable both up, the first /24 may well be the wrong one: the person
    // chose the network to search, and that is where the PBX lives.
    if (searchedSubnet) {
        // A searched subnet counts only while the computer still has an address in it; after a
        // change of network it is passed over.
        const bool stillOnIt = std::any_of(subnets.cbegin(), subnets.cend(),
                                           [&](const LocalSubnet& subnet) { return subnet.cidr == *searchedSubnet; });
        if (stillOnIt)
            return *searchedSubnet;
    }
    return subnets.isEmpty() ? backendSubnet : subnets.first().cidr;
}

FastFailureCause explainFastFailures(const QOperatingSystemVersion& system, const QList<LocalSubnet>& upSubnets,
                                     const QString& target)
{
    // Checked before the system version: without an interface in the target's /24, a missing
    // permission would not explain the failure.
    if (!subnetContaining(upSubnets, target))
        return FastFailureCause::networkLeft;
    // Apple added the setting, and the prompt that goes with it, in macOS 15.
    if (system.type() == QOperatingSystemVersion::MacOS &&
        system < QOperatingSystemVersion(QOperatingSystemVersion::MacOS, 15))
        return FastFailureCause::other;
    return FastFailureCause::localNetworkPermission;
}

// The parameters are taken by value because the coroutine may be suspended in detect() after the
// caller's own objects are gone; system and target are read after that.
QCoro::Task<FastFailureCause> explainFastFailuresNow(std::function<QCoro::Task<QList<LocalSubnet>>()> detect,
                                                     QOperatingSystemVersion system, QString target)
{
    QList<LocalSubnet> now;
    try {
        now = co_await detect();
    } catch (...) {
        // No interface can be listed: the computer is on no network at all.
    }
    // If detect() threw, the list is still empty, so the answer is networkLeft.
    co_return explainFastFailures(system, now, target);
}

} // namespace quorvane
