#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace quorvane {

struct NetworkInterfaceInfo {
    QString name;
    QStringList addresses; // address texts in the interface's own order
    // An interface that is down keeps its addresses on some systems but reaches no one.
    bool up = true;
};

// One private /24 of this computer: "a.b.c.0/24", the interface and the address it came from.
struct LocalSubnet {
    QString cidr;
    QString interfaceName;
    QString address;
    friend bool operator==(const LocalSubnet&, const LocalSubnet&) = default;
};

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

// The route the VPN advertises: the computer's /24 that holds the PBX; without a PBX, or with one on
// none of them, the first /24; without any, the backend's subnet.
QString advertisedRoute(const QList<LocalSubnet>& subnets, const std::optional<QString>& pbxHost,
                        const QString& backendSubnet);

} // namespace quorvane
