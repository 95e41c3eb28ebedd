#pragma once

// What a later start finds of a bridge set up before, asked of the VPN client alone: whether the
// vendor's app is installed and answering, its state and the routes it advertises. Nothing is
// stored between runs and nothing is written: the client is the record. Only the Mac's flow has
// such a client; every call is bounded, so the answer comes within a few seconds whatever the
// client does.

#include "app/services/tailscale_service.h"
#include "app/services/vpn_client.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace quorvane {

// What `debug prefs` says; nothing when the output holds no prefs object.
struct ClientPrefs {
    QStringList advertiseRoutes;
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
    std::optional<vpnclient::ClientStatus> status;
    // What the client advertises; nothing when it did not say.
    std::optional<ClientPrefs> prefs;

    bool answering() const { return status.has_value(); }
    std::optional<QString> office() const;
    // Whether the first screen offers the check: a client that advertises an office network, or
    // the vendor's app that does not answer, which can only be told after it was started.
    bool worthChecking() const { return installed && (!answering() || office().has_value()); }
};

// Asks the client as the Mac's flow finds it, each call within what is left of `limit`. Off the
// Mac's flow there is nothing to find.
QCoro::Task<ExistingBridge> findExistingBridge(TailscaleOptions options,
                                               std::chrono::milliseconds limit = std::chrono::seconds(5));

} // namespace quorvane
