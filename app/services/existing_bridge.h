#pragma once

// What a later start finds of a bridge set up before, asked of the VPN client alone: whether the
// vendor's app is installed and answering, its state and the routes it advertises. Nothing is
// stored between runs and nothing is written: the client is the record. Only the Mac's flow has
// such a client; every call is bounded, so the answer comes within a few seconds whatever the
// client does.

#include "app/services/tailscale_service.h"
#include "app/services/vpn_client.h"
#include "app/utils/local_subnet.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace quorvane {

// What `debug prefs` says; nothing when the output holds no prefs object.
struct ClientPrefs {
    QStringList advertiseRoutes = {};
    bool loggedOut = false;
    bool wantRunning = true;
};
std::optional<ClientPrefs> parsePrefsJson(const QByteArray& output);

// The first of the routes that is a private /24 ("a.b.c.0/24" in 10/8, 172.16/12 or 192.168/16):
// the office's network of a bridge.
std::optional<QString> officeRoute(const QStringList& routes);

struct ExistingBridge {
    // The vendor's app is there, with its program (another client is not ours to check).
    bool installed = false;
    QString program;
    // The service's answer to `status --json`; nothing while it does not answer (the app is not
    // running, or waits for an approval).
    std::optional<vpnclient::ClientStatus> status = {};
    // What the client advertises; nothing when it did not say.
    std::optional<ClientPrefs> prefs = {};

    bool answering() const { return status.has_value(); }
    std::optional<QString> office() const;
    // Whether the first screen offers the check: a client that advertises an office network, or
    // the vendor's app that does not answer, which can only be told after it was started.
    bool worthChecking() const { return installed && (!answering() || office().has_value()); }
};

// What only a later start finds, most important first: whether the client connects, and whether the
// Mac is still on the network it connects.
enum class ClientFinding {
    running,
    // The app is no longer installed.
    gone,
    // It does not answer: quit, not started after a restart, or waiting for an approval again.
    notRunning,
    // Logged out, for instance when its key expired (NeedsLogin).
    loggedOut,
    // The person turned the connection off (Stopped).
    turnedOff,
    // Another state on the way (Starting, NeedsMachineAuth, NoState): backendState says which.
    notConnected,
    // Connected, but it advertises no office network.
    noOffice,
};

enum class NetworkFinding {
    onOffice,
    // On other private networks only: `current` is the first.
    moved,
    // On no private network at all.
    noNetwork,
    // The interfaces could not be listed.
    unknown,
};

struct LaterStartFindings {
    ClientFinding client = ClientFinding::gone;
    QString backendState;
    // The advertised office /24; the network's finding is made only when there is one.
    QString office;
    std::optional<NetworkFinding> network;
    std::optional<LocalSubnet> current;

    // Whether the bridge's own checks can say more: the client connects the office from the office.
    bool connectsOffice() const { return client == ClientFinding::running && network == NetworkFinding::onOffice; }
    bool operator==(const LaterStartFindings&) const = default;
};

// subnets: the Mac's private /24s now; nothing when they could not be listed.
LaterStartFindings laterStartFindings(const ExistingBridge& bridge, const std::optional<QList<LocalSubnet>>& subnets);

// Asks the client as the Mac's flow finds it, each call within what is left of `limit`. Off the
// Mac's flow there is nothing to find.
QCoro::Task<ExistingBridge> findExistingBridge(TailscaleOptions options,
                                               std::chrono::milliseconds limit = std::chrono::seconds(5));

} // namespace quorvane
