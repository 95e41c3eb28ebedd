#pragma once

#include <QList>
#include <QOperatingSystemVersion>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace quorvane {

// What kind of connection an interface is, as people name it.
enum class InterfaceKind { other, wifi, ethernet };

struct NetworkInterfaceInfo {
    QString name;
    QStringList addresses; // address texts in the interface's own order
    // An interface that is down keeps its addresses on some systems but reaches no one.
    bool up = true;
    InterfaceKind kind = InterfaceKind::other;
    // The name the system shows people for it ("Wi-Fi", "Thunderbolt Ethernet"), in the system's
    // language; only the Mac has one.
    QString displayName = {};
};

// One private /24 of this computer: "a.b.c.0/24", the interface and the address it came from.
struct LocalSubnet {
    QString cidr;
    QString interfaceName;
    QString address;
    InterfaceKind kind = InterfaceKind::other;
    QString displayName = {};
    friend bool operator==(const LocalSubnet&, const LocalSubnet&) = default;
};

// The range people read: "192.168.1.x" for "192.168.1.0/24".
QString subnetRange(const QString& cidr);

// Whether a dotted IPv4 address is in 10/8, 172.16/12 or 192.168/16; the last two pieces must parse
// but are not checked.
bool isPrivateIPv4(const QString& address);

// Linux: the kind of the interface `name` from its folder under `sysClassNet` (/sys/class/net).
// A `wireless` folder is Wi-Fi; a bridge is not Ethernet whatever its link type; link type 1 is Ethernet.
InterfaceKind interfaceKindFromSysfs(const QString& sysClassNet, const QString& name);

// Lists the interfaces with their addresses. Injected so that tests never see this machine's
// real interfaces.
using InterfaceLister = std::function<QCoro::Task<QList<NetworkInterfaceInfo>>()>;

// The system's interfaces in the order the OS reports them; loopback and link-local addresses
// are left out, IPv4 and IPv6 are both listed.
InterfaceLister systemInterfaceLister();

// "a.b.c.0/24" for the first private IPv4 address in list order, or nothing when there is none.
// Interfaces that are down are left out. A failing lister fails the task.
QCoro::Task<std::optional<QString>> detectLocalSubnetCidr(InterfaceLister lister = systemInterfaceLister());

// Every private /24 of the interfaces that are up, each once, in list order: the first is the one
// detectLocalSubnetCidr gives. A computer on Wi-Fi and Ethernet, or with a virtual machine's
// bridge, has several, and only one of them holds the PBX.
QCoro::Task<QList<LocalSubnet>> detectLocalSubnets(InterfaceLister lister = systemInterfaceLister());

// The subnet that holds the IPv4 address `host`, or nothing.
std::optional<LocalSubnet> subnetContaining(const QList<LocalSubnet>& subnets, const QString& host);

// The route the VPN advertises: the computer's /24 that holds the PBX; else the /24 that was searched,
// while the computer is still on it; else the first /24; without any, the backend's subnet.
QString advertisedRoute(const QList<LocalSubnet>& subnets, const std::optional<QString>& pbxHost,
                        const std::optional<QString>& searchedSubnet, const QString& backendSubnet);

// Why connections to the devices of a /24 failed at once (unreachable or not permitted).
enum class FastFailureCause {
    // macOS's Local Network setting keeps the app off the LAN until the person allows it. On Linux,
    // where only the lab blocks a LAN this way, a blocked LAN is taken for it.
    localNetworkPermission,
    // The computer is not on that /24 any more: Wi-Fi dropped, the cable was pulled, the laptop undocked.
    networkLeft,
    // Something else refuses the traffic: a VPN, a firewall, a missing route. macOS before 15 has no
    // Local Network setting, so there it is never the reason.
    other,
};

// The cause, from the system the app runs on and the /24s of the interfaces that are up now (as
// detectLocalSubnets() gives them). `target` is an address of the /24 whose devices were tried.
FastFailureCause explainFastFailures(const QOperatingSystemVersion& system, const QList<LocalSubnet>& upSubnets,
                                     const QString& target);

// The same, from the /24s that `detect` lists now (none when it fails: the computer is on no network).
QCoro::Task<FastFailureCause> explainFastFailuresNow(std::function<QCoro::Task<QList<LocalSubnet>>()> detect,
                                                     QOperatingSystemVersion system, QString target);

} // namespace quorvane
