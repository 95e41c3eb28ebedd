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
};

// Lists the interfaces with their addresses. Injected so that tests never see this machine's
// real interfaces.
using InterfaceLister = std::function<QCoro::Task<QList<NetworkInterfaceInfo>>()>;

// The system's interfaces in the order the OS reports them; loopback and link-local addresses
// are left out, IPv4 and IPv6 are both listed.
InterfaceLister systemInterfaceLister();

// "a.b.c.0/24" for the first private IPv4 address in list order, or nothing when there is none.
// A failing lister fails the task.
QCoro::Task<std::optional<QString>> detectLocalSubnetCidr(InterfaceLister lister = systemInterfaceLister());

} // namespace quorvane
