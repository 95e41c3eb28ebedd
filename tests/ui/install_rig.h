#pragma once

// What the secure-connection screens need around them in a test: the backend peer and the package
// peer over HTTPS with a test CA, the signature-check stand-ins, and a host whose elevated shell
// records each command and answers as the test says. Installing creates the VPN program.

#include "app/app_services.h"
#include "peers/backend_peer.h"
#include "peers/package_peer.h"
#include "ui_support.h"

#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <qcoro/qcorotimer.h>

#include <functional>
#include <memory>

namespace testsupport {

struct HostCommand {
    QString command;
    QString prompt;
};

struct InstallRig {
    QTemporaryDir dir;
    QString control = dir.filePath(QStringLiteral("control"));
    QString programPath = dir.filePath(QStringLiteral("bin/tailscale"));
    backendtest::BackendPeer backend;
    packagetest::PackagePeer packages;
    QList<HostCommand> commands;
    // Where the route's check tried the PBX, as HOST:PORT.
    std::shared_ptr<QStringList> pbxConnects = std::make_shared<QStringList>();
    // The host's answer to each command; success unless the test says otherwise.
    std::function<QCoro::Task<toolkit::MethodResult>(HostCommand)> answer;
    // How long finding the local subnet takes.
    std::chrono::milliseconds subnetDelay{0};
    // The computer's networks, when it has several; otherwise the one /24 the services were made with.
    QList<quorvane::LocalSubnet> subnets;

    // Where the runs' failures are logged for support.
    QString logFolder() const { return dir.filePath(QStringLiteral("logs")); }

    QString listen(const backendtest::TestPki& pki)
    {
        QDir().mkpath(control);
        QDir().mkpath(QFileInfo(programPath).path());
        QString why = backend.listen(pki);
        if (why.isEmpty())
            why = packages.listen(pki);
        packages.serve("/pkg", packagetest::Route::package(64 << 10));
        backend.on("/api/sync-routes", backendtest::answer(200, "{}"));
        write(QStringLiteral("pkgutil.out"),
              "Package \"Tailscale.pkg\":\n   Status: signed by a developer certificate issued by Apple for "
              "distribution\n   Certificate Chain:\n    1. Developer ID Installer: Example VPN Inc. (QTEST12345)\n"
              "    2. Developer ID Certification Authority\n    3. Apple Root CA\n\n");
        write(QStringLiteral("spctl.err"), "accepted\n");
        qputenv("STAND_IN_DIR", control.toUtf8());
        return why;
    }

    void write(const QString& name, const QByteArray& content)
    {
        QFile file(control + u'/' + name);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(content);
    }

    quorvane::AppServices services(const backendtest::TestPki& pki, std::optional<QString> localSubnet)
    {
        quorvane::AppServices s;
        s.backend.baseUrl = backend.baseUrl();
        s.backend.tlsConfiguration = backendtest::trusting(pki.ca);
        s.backend.timeout = std::chrono::seconds(5);
        s.detectLocalSubnets = [this, localSubnet] { return detectSubnet(localSubnet); };
        s.supportLogFolder = logFolder();
        quorvane::TailscaleOptions& o = s.installer;
        o.packageUrl = packages.url("/pkg");
        o.downloadDirectory = dir.path();
        o.tlsConfiguration = backendtest::trusting(pki.ca);
        o.downloadIdleTimeout = std::chrono::seconds(2);
        o.pkgutilPath = QStringLiteral(STAND_INS_DIR "/pkgutil");
        o.spctlPath = QStringLiteral(STAND_INS_DIR "/spctl");
        o.teamId = QStringLiteral("QTEST12345");
        o.programPath = programPath;
        o.programChecks = 20;
        o.programCheckInterval = std::chrono::milliseconds(20);
        o.hostCall = [this](QString, QString, QCborValue arguments) { return host(std::move(arguments)); };
        // The bridge's checks: no pmset or fdesetup here unless a test places them, and a short wait
        // for the route, which the stand-in program never reports live.
        quorvane::BridgeCheckOptions& b = s.bridgeCheck;
        b.pmsetPath = dir.filePath(QStringLiteral("bin/pmset"));
        b.fdesetupPath = dir.filePath(QStringLiteral("bin/fdesetup"));
        b.routeWait = std::chrono::milliseconds(300);
        // The QR screen that follows asks about the route once more, no longer.
        b.recheckLimit = std::chrono::milliseconds(0);
        b.routePollInterval = std::chrono::milliseconds(50);
        b.toolTimeout = std::chrono::seconds(2);
        b.clientCallTimeout = std::chrono::seconds(2);
        b.hostCall = o.hostCall;
        // The PBXs of these tests have a real office's addresses: never reached, always answering.
        // Shared: a QR screen may still ask after the rig is gone.
        b.connectPbx = [tried = pbxConnects](QString host, int port, std::chrono::milliseconds) -> QCoro::Task<bool> {
            *tried << QStringLiteral("%1:%2").arg(host).arg(port);
            co_return true;
        };
        return s;
    }

    // The Mac's flow against the program's stand-ins: the vendor's app already installed at
    // `bundle` (in the rig's folder), whose service answers only once "approved" exists in the
    // control folder; meanwhile systemextensionsctl says its extension waits for the person.
    void macApp(quorvane::TailscaleOptions& o, int macOSMajor)
    {
        o.flow = quorvane::InstallFlow::mac;
        o.appBundle = dir.filePath(QStringLiteral("Applications/Tailscale.app"));
        o.openPath = QStringLiteral(STAND_INS_DIR "/open");
        o.systemExtensionsCtlPath = QStringLiteral(STAND_INS_DIR "/systemextensionsctl");
        o.pgrepPath = QStringLiteral("/bin/false");
        o.daemonMarkers = {};
        o.macOSMajor = macOSMajor;
        const QString program = quorvane::vpnclient::bundleProgram(o.appBundle);
        QDir().mkpath(QFileInfo(program).path());
        // Logged out until `up` brings it up, as a real client is.
        write(QStringLiteral("tailscale-status.before-up"), "{\"BackendState\":\"NeedsLogin\"}\n");
        write(QStringLiteral("tailscale-status.out"), "{\"BackendState\":\"Running\"}\n");
        write(QStringLiteral("tailscale.waits-for"), (control + QStringLiteral("/approved")).toUtf8());
        write(QStringLiteral("systemextensionsctl.out"),
              "1 extension(s)\n--- com.apple.system_extension.network_extension\n"
              "enabled\tactive\tteamID\tbundleID (version)\tname\t[state]\n\t\t" +
                  o.teamId.toUtf8() +
                  "\tio.tailscale.ipn.macsys.network-extension (1.102.4/101.102.4)\tTailscale Network Extension\t"
                  "[activated waiting for user]\n");
        QFile plist(o.appBundle + QStringLiteral("/Contents/Info.plist"));
        if (plist.open(QIODevice::WriteOnly | QIODevice::Truncate))
            plist.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                        "<string>io.tailscale.ipn.macsys</string></dict></plist>");
        QFile::remove(program);
        QFile::copy(QStringLiteral(STAND_INS_DIR "/tailscale"), program);
        QFile(program).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                      QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                      QFileDevice::ExeOther);
        QFile marker(QFileInfo(program).path() + QStringLiteral("/.stand-in-dir"));
        if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
            marker.write(control.toUtf8());
    }

    QCoro::Task<QList<quorvane::LocalSubnet>> detectSubnet(std::optional<QString> found)
    {
        if (subnetDelay.count() > 0)
            co_await QCoro::sleepFor(subnetDelay);
        // A copy: QCoro moves whatever co_return is given, a member too.
        QList<quorvane::LocalSubnet> listed = subnets.isEmpty() ? testsupport::subnetsOf(found) : subnets;
        co_return listed;
    }

    QCoro::Task<toolkit::MethodResult> host(QCborValue arguments)
    {
        HostCommand command{arguments[QStringLiteral("command")].toString(),
                            arguments[QStringLiteral("prompt")].toString()};
        commands << command;
        // The install command: what it would place, the program, appears.
        if (command.command.contains(QStringLiteral(" -pkg ")))
            QFile(programPath).open(QIODevice::WriteOnly);
        if (answer)
            co_return co_await answer(command);
        co_return toolkit::MethodResult::success();
    }
};

} // namespace testsupport
