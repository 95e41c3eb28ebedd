/*
 * Drives one navigator from the first screen to the last, building each screen with services whose
 * answers the walk itself decides. Up to the FTP test those answers come from gates in `Fakes`:
 * the walk clicks, stops at the pending state, then releases the gate and stops again. From the
 * e-mail screen on, an InstallRig answers instead, and files in its control folder decide how each
 * install run ends. The stops depend on their order, because the gates, the package peer and the
 * control folder are shared and each change lasts until a later step undoes it. A wait that runs
 * out ends the walk with a sentence saying what was missing; an empty string means the last stop
 * was reached.
 */
#pragma once

// A walk through every screen in each of its main states, in one language, at the program's window
// size, with the longest values the backend and the search give: host names of 63 characters, long
// e-mail addresses, the deepest recordings folder, an interface name of 15 characters. At each stop
// it settles the layout and calls `stop` with a name. The screenshot tool takes pictures there; a
// test checks that every text fits.

#include "app/screens/bridge_check_screen.h"
#include "app/screens/deletion_complete_screen.h"
#include "app/screens/device_selection_screen.h"
#include "app/screens/existing_account_screen.h"
#include "app/screens/home_screen.h"
#include "app/screens/landing_screen.h"
#include "app/screens/pbx_ftp_test_screen.h"
#include "app/screens/pbx_scan_screen.h"
#include "app/screens/progress_screen.h"
#include "app/screens/qr_screen.h"
#include "app/screens/verify_email_screen.h"
#include "app/services/pbx_scanner.h"
#include "install_rig.h"
#include "peers/bridge_stand_ins.h"
#include "toolkit/text_label.h"
#include "ui_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <stdexcept>

namespace testsupport {

struct TourValues {
    QList<quorvane::LocalSubnet> networks{
        {QStringLiteral("192.168.100.0/24"), QStringLiteral("enx00e04c680001"), QStringLiteral("192.168.100.23")},
        {QStringLiteral("172.16.254.0/24"), QStringLiteral("bridge100"), QStringLiteral("172.16.254.1")}};
    QString host = QStringLiteral("192.168.100.200");
    QString user = QStringLiteral("recordings-administrator");
    QString path = QStringLiteral("ysdisk/ftp_media/local/autorecords");
    int dayCount = 1825;
    QString loginFailure = QStringLiteral("530 Login authentication failed for user recordings-administrator");
    QString email = QStringLiteral("accounts-payable.department@northwind-logistics-international.example");
    // A label of 63 characters, as long as a host name's label can be.
    QString routerHostname = QStringLiteral("t6239-acc121706092-northwind-logistics-international-server-01");
    QString tenant = QStringLiteral("northwind-logistics-international");
    QString installFailure = QStringLiteral("installer: Error - the package /private/var/folders/zz/"
                                            "zyxvpxvq6csfxvn_n0000000000000/T/Quorvane/Tailscale.pkg is damaged");
};

using TourStop = std::function<void(TestRoot&, const QString& name)>;

namespace tour {

// What the fake services share with the walk. The walk opens the gates to finish a pending call
// and uses the stored callbacks to report progress as a scan would. The services keep a plain
// pointer to this object, so it must outlive the screens that use them.
struct Fakes {
    QList<quorvane::LocalSubnet> networks;
    Gate scan, login, probe;
    std::function<void(int, int)> progress;
    std::function<void()> analyzing;
};

// A free function and not a coroutine lambda: its parameter `f` is copied into the coroutine
// frame, while a lambda's captures live in the lambda object and can be gone when the coroutine
// resumes.
inline QCoro::Task<QList<quorvane::LocalSubnet>> detect(Fakes* f)
{
    QList<quorvane::LocalSubnet> copy = f->networks; // co_return would move a member out
    co_return copy;
}
inline QCoro::Task<QList<quorvane::PbxScanResult>> scan(Fakes* f, std::function<void()> a,
                                                        std::function<void(int, int)> p)
{
    // The callbacks are stored before the gate is awaited, since the walk takes a filled
    // `progress` as the sign that the search has started. A second scan overwrites both.
    f->analyzing = std::move(a);
    f->progress = std::move(p);
    co_return co_await awaitGate<QList<quorvane::PbxScanResult>>(&f->scan);
}
inline QCoro::Task<quorvane::FtpLoginTestResult> login(Fakes* f)
{
    co_return co_await awaitGate<quorvane::FtpLoginTestResult>(&f->login);
}
inline QCoro::Task<quorvane::AutoRecordsProbeResult> probe(Fakes* f)
{
    co_return co_await awaitGate<quorvane::AutoRecordsProbeResult>(&f->probe);
}

// Makes services that ignore the address, port, user and password they are given; the outcome
// depends only on which gate the walk releases and with what value. Each lambda just passes `f` on
// to one of the coroutines above.
inline quorvane::AppServices servicesFor(Fakes* f)
{
    quorvane::AppServices s;
    s.makerSite = QStringLiteral("https://maker.example");
    s.detectLocalSubnets = [f] { return detect(f); };
    s.scan = [f](QString, int, std::function<void()> a, std::function<void(int, int)> p) { return scan(f, a, p); };
    s.testFtpLogin = [f](QString, int, QString, QString) { return login(f); };
    s.probeAutoRecordsFolder = [f](QString, int, QString, QString) { return probe(f); };
    return s;
}

// Word-wrapped labels find their height over a few layout passes, and rows added by a layout are
// shown by a queued call: let all of that settle.
inline void settle()
{
    // The loop runs its full 150 ms even when nothing is pending, because one layout pass can
    // queue the next. Each stop therefore takes at least that long.
    QElapsedTimer settling;
    settling.start();
    while (settling.elapsed() < 150) {
        // A null receiver means layout requests of all objects are delivered first, so the events
        // handled next already see the new geometry.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

} // namespace tour

// The registration screens talk to real loopback peers (the backend, the package server and a host
// that holds the install at the password dialog), made with `pki`. Returns what went wrong, if
// anything did before the end.
inline QString tourEveryScreen(const QString& language, const TourValues& v, const backendtest::TestPki& pki,
                               const TourStop& stop)
{
    using namespace quorvane;
    // Declared before `root` so that it is destroyed after it: screens still open at the end keep
    // services that point here.
    tour::Fakes fakes;
    fakes.networks = v.networks;
    TestRoot root(language);
    root.show();
    auto* nav = root.navigator();
    const AppServices services = tour::servicesFor(&fakes);
    // Settling comes first, so `stop` sees the final geometry and not one from the middle of a
    // layout.
    const auto at = [&](const char* name) {
        tour::settle();
        stop(root, QLatin1String(name));
    };
    // Looks in the top screen only, and anew at each call, so a button of the same name on a
    // screen below or a replaced one is not found. The result is null while the button does not
    // exist, which is why the waits test the pointer before asking for its state.
    const auto button = [&](const char* name) { return nav->top()->findChild<QPushButton*>(QLatin1String(name)); };

    nav->push(new DeviceSelectionScreen(services, std::nullopt, {}));
    at("1_device_selection");
    nav->push(new LandingScreen(services, QStringLiteral("S")));
    at("2_landing");

    auto* search = new PbxScanScreen(services);
    nav->push(search);
    // Enabled matters as much as present: click() on a disabled button does nothing, and the next
    // wait would then run out.
    if (!QTest::qWaitFor([&] { return button("startSearch") && button("startSearch")->isEnabled(); }, 10000))
        return QStringLiteral("the search screen never offered Start search");
    at("3a_search_configuring");
    button("startSearch")->click();
    if (!QTest::qWaitFor([&] { return bool(fakes.progress); }, 10000))
        return QStringLiteral("the search did not start");
    // 254 is the number of host addresses in a /24 like the first network: 256 less the network
    // and broadcast addresses.
    fakes.progress(97, 254);
    at("3b_search_sweeping");
    // The exception comes out of the pending co_await in tour::scan and reaches the screen through
    // the task, as a blocked scan would.
    fakes.scan.fail(std::make_exception_ptr(LocalNetworkBlocked()));
    at("3c_search_blocked");
    // The same gate serves the second scan, so its failure is cleared before the click that starts
    // that scan.
    fakes.scan.failure = nullptr;
    button("searchAgain")->click();
    // Lets work queued by the click run before the gate is released. Waiting for `fakes.progress`
    // would prove nothing here, as it is still filled from the first scan.
    QCoreApplication::processEvents();
    const QString prefix = v.host.section(QLatin1Char('.'), 0, 2) + QLatin1Char('.');
    // Each result has a different mix of flags, so the list shows four different kinds of row at
    // one stop.
    fakes.scan.release(QList<PbxScanResult>{
        PbxScanResult{v.host, true, true, true, true},
        PbxScanResult{prefix + QStringLiteral("201"), false, true, false, true},
        PbxScanResult{prefix + QStringLiteral("230"), false, false, true, false},
        PbxScanResult{prefix + QStringLiteral("254"), true, false, false, false},
    });
    at("3d_search_results");

    auto* ftp = new PbxFtpTestScreen(services, v.host, 21);
    nav->push(ftp);
    at("4a_ftp_idle");
    ftp->findChild<QLineEdit*>(QStringLiteral("ftpUser"))->setText(v.user);
    ftp->findChild<QLineEdit*>(QStringLiteral("ftpPassword"))->setText(QStringLiteral("secret"));
    button("testConnection")->click();
    // Only the login is released. The probe gate stays closed, which holds the screen in its
    // folder search for the next stop.
    fakes.login.release(FtpLoginTestResult{true, QStringLiteral("OK")});
    at("4b_ftp_searching");
    fakes.probe.release(AutoRecordsProbeResult{v.path, v.dayCount, QStringLiteral("P")});
    at("4c_ftp_found");
    button("testConnection")->click();
    // The second test waits at the same login gate. It ends with the failed login, so the probe
    // gate is not released again.
    fakes.login.release(FtpLoginTestResult{false, v.loginFailure});
    at("4d_ftp_failed");
    // The FTP test's other kinds of failure, each with its next step.
    for (const auto& [name, message] :
         {std::pair{"4e_ftp_failed_unreachable", QStringLiteral("connect: Connection refused")},
          std::pair{"4f_ftp_failed_busy", QStringLiteral("421 There are too many connected users, please try later.")},
          std::pair{"4g_ftp_failed_no_answer", QStringLiteral("connection closed")}}) {
        // These runs differ in the message alone, so the text is what leads the screen to a
        // different next step.
        button("testConnection")->click();
        fakes.login.release(FtpLoginTestResult{false, message});
        at(name);
    }

    // The services made from the rig hold its address, so it must stay in place while a screen can
    // still call them.
    InstallRig rig;
    // Must come before rig.services(), which reads the peers' URLs. It also writes the good
    // signature answers that later runs replace and put back.
    if (const QString why = rig.listen(pki); !why.isEmpty())
        return QStringLiteral("peers: ") + why;
    // Used twice: as the backend's answer to the code, and parsed directly for the progress
    // screens. The subnet is the same one rig.services() is told to detect, so the provisioned and
    // the local network agree.
    QJsonObject provisionJson{{QStringLiteral("tenant"), v.tenant},
                              {QStringLiteral("loginServer"), QStringLiteral("https://vpn.example")},
                              {QStringLiteral("routerAuthKey"), QStringLiteral("k")},
                              {QStringLiteral("mobileAuthKey"), QStringLiteral("m")},
                              {QStringLiteral("pbxSubnetCidr"), v.networks.first().cidr},
                              {QStringLiteral("expiresAt"), QStringLiteral("2027-01-31T12:00:00Z")}};
    const QByteArray provision = QJsonDocument(provisionJson).toJson(QJsonDocument::Compact);
    rig.backend.on("/api/request-code", backendtest::answer(200, "{}"));
    rig.backend.on("/api/verify-code", backendtest::answer(200, provision));
    AppServices online = rig.services(pki, v.networks.first().cidr);
    // A laptop on battery that sleeps after 10 minutes, with FileVault and a key that expires: the
    // offer before the install, and every line under the QR code that needs the person.
    bridgetest::Tools bridgeTools;
    bridgeTools.set(QStringLiteral("custom"), QStringLiteral("Battery Power:\n sleep 1\nAC Power:\n sleep 10\n"));
    bridgeTools.set(QStringLiteral("batt"), bridgetest::laptopOnBattery);
    bridgeTools.set(QStringLiteral("fdesetup.out"), QStringLiteral("FileVault is On.\n"));
    bridgeTools.set(QStringLiteral("status.pending"),
                    bridgetest::statusJson(QStringLiteral("null"),
                                           QStringLiteral(",\n    \"KeyExpiry\": \"2027-07-03T10:00:00Z\"")));
    // The rig points these two paths at files it does not create; the tools prepared above take
    // their place for the registration screens.
    online.bridgeCheck.pmsetPath = bridgeTools.path(QStringLiteral("pmset"));
    online.bridgeCheck.fdesetupPath = bridgeTools.path(QStringLiteral("fdesetup"));
    const std::optional<QString> host = v.host;
    const std::optional<QString> user = v.user;
    const std::optional<QString> path = v.path;
    const PbxScanOutcome pbx{host ? std::optional(PbxSelection{*host, user, 21, path, std::nullopt}) : std::nullopt,
                             v.networks.first().cidr};

    auto* home = new HomeScreen(online, pbx, QStringLiteral("P"));
    nav->replaceAll(home);
    home->findChild<QLineEdit*>()->setText(v.email);
    at("5_email");
    nav->push(new VerifyEmailScreen(online, v.email, pbx, QStringLiteral("P")));
    // The code was asked for and its answer drawn: the screen no longer says it is sending.
    if (!QTest::qWaitFor(
            [&] {
                // Exactly one request is expected, the verification screen's own. If an earlier
                // stop had sent the backend anything, the count would be past 1 and this wait
                // would run out.
                const auto* sending = nav->top()->findChild<QWidget*>(QStringLiteral("sendingText"));
                return rig.backend.requests().size() == 1 && sending && !sending->isVisible();
            },
            10000))
        return QStringLiteral("the verification screen did not get its code sent");
    at("6_verify");

    Gate password;
    // Holds the install at its host command until the gate is released. The lambda refers to
    // `password`, so it must not be called after that gate is gone.
    rig.answer = [&password](HostCommand) { return awaitGate<toolkit::MethodResult>(&password); };
    const ProvisionResult result = ProvisionResult::fromJson(provisionJson);
    nav->replace(nav->top(), new ProgressScreen(online, result, v.email, pbx, QStringLiteral("P")));
    // The rig records a command before it awaits the answer, so the count reaches 1 while the
    // install is still held.
    if (!QTest::qWaitFor([&] { return rig.commands.size() == 1; }, 10000))
        return QStringLiteral("the install never asked for the administrator's password");
    at("7a_progress_installing");
    password.release(toolkit::MethodResult::error(QStringLiteral("script_error"), v.installFailure));
    if (!QTest::qWaitFor([&] { return button("retry") && button("retry")->isVisible(); }, 10000))
        return QStringLiteral("the failed install never offered Retry");
    at("7b_progress_failed");

    // The Mac's first run: the app is there, and its service waits for the person's approval.
    AppServices mac = online;
    // Changes only this copy's installer; `online` keeps the other flow for the download and
    // signature failures below. No "approved" file exists yet, so the service keeps waiting for
    // the person.
    rig.macApp(mac.installer, 15);
    mac.installer.guidanceDelay = std::chrono::milliseconds(0);
    mac.installer.servicePollInterval = std::chrono::milliseconds(200);
    nav->replace(nav->top(), new ProgressScreen(mac, result, v.email, pbx, QStringLiteral("P")));
    if (!QTest::qWaitFor([&] { return button("openSystemSettings") && button("openSystemSettings")->isVisible(); },
                         10000))
        return QStringLiteral("the approval guidance never offered to open System Settings");
    at("7c_progress_approval");

    // Every kind of failure, with the sentence under its red row that says what to do now. Each
    // run starts from the same stand-ins; what a run changed is put back after it.
    const auto failed = [&](const char* name, const AppServices& with) -> QString {
        // A fresh screen starts a fresh run, and since button() looks only in the top screen, the
        // Retry of the previous failure cannot satisfy the wait.
        nav->replace(nav->top(), new ProgressScreen(with, result, v.email, pbx, QStringLiteral("P")));
        // Long enough for the slowest runs: the rig gives up a stalled download after 2 seconds
        // without data, and the Mac runs below wait 1.5 seconds for the service.
        if (!QTest::qWaitFor([&] { return button("retry") && button("retry")->isVisible(); }, 15000))
            return QStringLiteral("%1 never failed").arg(QLatin1String(name));
        at(name);
        return QString();
    };
    rig.answer = {};
    QString why;
    // Sets the shared peer's answer and hands back plain `online`, so that both fit into one
    // argument. The route stays in force until the next serve().
    const auto packageRoute = [&](packagetest::Route route) {
        rig.packages.serve("/pkg", route);
        return online;
    };
    AppServices unreachable = online;
    unreachable.installer.packageUrl = QUrl(QStringLiteral("https://127.0.0.1:1/pkg"));
    // Without the rig's configuration the test CA is unknown, so the download fails on the
    // certificate, whatever route the peer has.
    AppServices untrusted = online;
    untrusted.installer.tlsConfiguration.reset();
    // Each && goes on only if the run before it left `why` empty, so a route is set just before
    // its own run and the first problem stops the chain with its text in `why`.
    if ((why = failed("7d_failed_download_server",
                      packageRoute(packagetest::Route::withKind(packagetest::Route::Kind::notFound))))
            .isEmpty() &&
        (why = failed("7e_failed_download_stalled",
                      packageRoute(packagetest::Route::withKind(packagetest::Route::Kind::stallMidBody, 64 << 10))))
            .isEmpty() &&
        (why = failed("7f_failed_download_unreachable", unreachable)).isEmpty())
        why = failed("7g_failed_download_certificate", untrusted);
    if (!why.isEmpty())
        return why;
    // The stalling route from 7e is still in place; the next runs need a whole package of 65536
    // bytes to get past the download.
    rig.packages.serve("/pkg", packagetest::Route::package(64 << 10));
    // The good answer is kept before it is overwritten, so that exactly the text from listen() can
    // be put back.
    QFile goodSignature(rig.control + QStringLiteral("/pkgutil.out"));
    const QByteArray signature = goodSignature.open(QIODevice::ReadOnly) ? goodSignature.readAll() : QByteArray();
    goodSignature.close();
    rig.write(QStringLiteral("pkgutil.out"), "Package \"Tailscale.pkg\":\n   Status: no signature\n");
    rig.write(QStringLiteral("pkgutil.status"), "1");
    if (!(why = failed("7h_failed_package_rejected", online)).isEmpty())
        return why;
    // Both the status and the output have to be restored, or the next run would stop at the
    // signature and never reach the password.
    QFile::remove(rig.control + QStringLiteral("/pkgutil.status"));
    rig.write(QStringLiteral("pkgutil.out"), signature);
    rig.answer = [](HostCommand) -> QCoro::Task<toolkit::MethodResult> {
        // The code is the same script_error as in 7b; only the text tells a cancelled password
        // from a failed install.
        co_return toolkit::MethodResult::error(QStringLiteral("script_error"), QStringLiteral("User canceled."));
    };
    if (!(why = failed("7i_failed_password_cancelled", online)).isEmpty())
        return why;
    rig.answer = {};

    // The Mac's client, installed and started: what its service and the system say decides.
    AppServices macWait = mac;
    // Limits the runs in which the service never becomes ready. At one poll each 200 ms, 1500 ms
    // leaves room for about seven.
    macWait.installer.serviceWait = std::chrono::milliseconds(1500);
    const QString approved = rig.control + QStringLiteral("/approved");
    rig.write(QStringLiteral("tailscale.gui"), "yes");
    if (!(why = failed("7j_failed_app_start", macWait)).isEmpty())
        return why;
    // With this file gone, the missing approval is the only thing left to stop the next run, which
    // then ends when the service wait runs out.
    QFile::remove(rig.control + QStringLiteral("/tailscale.gui"));
    if (!(why = failed("7k_failed_approval_timed_out", macWait)).isEmpty())
        return why;
    // From here on the service answers, so the next runs are decided by what it says and no longer
    // by the approval.
    rig.write(QStringLiteral("approved"), "yes");
    rig.write(QStringLiteral("tailscale-status.out"),
              "The Tailscale CLI failed to start: Failed to save preferences.\n");
    // The same table macApp() writes, with the extension now enabled. Without this, the earlier
    // "waiting for user" row would still point to a missing approval. The team ID is the
    // installer's own, as in that table.
    const QByteArray extension = "1 extension(s)\n--- com.apple.system_extension.network_extension\n"
                                 "enabled\tactive\tteamID\tbundleID (version)\tname\t[state]\n*\t*\t" +
                                 mac.installer.teamId.toUtf8() +
                                 "\tio.tailscale.ipn.macsys.network-extension (1.102.4/101.102.4)\t"
                                 "Tailscale Network Extension\t[activated enabled]\n";
    rig.write(QStringLiteral("systemextensionsctl.out"), extension);
    if (!(why = failed("7l_failed_vpn_configuration", macWait)).isEmpty())
        return why;
    rig.write(QStringLiteral("tailscale-status.out"), "{\"BackendState\":\"NeedsMachineAuth\"}\n");
    if (!(why = failed("7m_failed_machine_auth", macWait)).isEmpty())
        return why;
    // macApp() already made NeedsLogin the answer before `up`. With the same answer after it, the
    // client never reports Running and the connection fails.
    rig.write(QStringLiteral("tailscale-status.out"), "{\"BackendState\":\"NeedsLogin\"}\n");
    if (!(why = failed("7n_failed_connect", macWait)).isEmpty())
        return why;
    // macApp() rewrites the status, the extension table, the plist and the program, but does not
    // remove "approved", so that is done here. `macWait` sees the restored files because its
    // copied options hold the same paths.
    QFile::remove(approved);
    rig.macApp(mac.installer, 15);
    // Written after macApp(), which puts its own identifier there. Only the ending differs, macos
    // in place of macsys, and this run depends on it.
    QFile plist(mac.installer.appBundle + QStringLiteral("/Contents/Info.plist"));
    if (plist.open(QIODevice::WriteOnly | QIODevice::Truncate))
        plist.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                    "<string>io.tailscale.ipn.macos</string></dict></plist>");
    // `plist` lives until the function returns, so the content has to be flushed by closing it
    // before the run reads the file.
    plist.close();
    if (!(why = failed("7o_failed_app_store", macWait)).isEmpty())
        return why;
    rig.macApp(mac.installer, 15);
    AppServices broken = online;
    broken.detectLocalSubnets = []() -> QCoro::Task<QList<LocalSubnet>> {
        throw std::runtime_error("the interface list could not be read");
        // Never reached, but it makes the lambda a coroutine: the exception is then kept in the
        // task and thrown where the screen awaits it, not out of the call itself.
        co_return {};
    };
    if (!(why = failed("7p_failed_unexpected", broken)).isEmpty())
        return why;

    const QrScreenArgs qr{v.tenant,
                          QStringLiteral("https://vpn.example"),
                          QStringLiteral("m"),
                          result.expiresAt,
                          v.routerHostname,
                          host,
                          user,
                          21,
                          path,
                          QStringLiteral("P")};
    nav->replaceAll(new QrScreen(qr));
    at("8_qr");
    // After a set-up: what keeps the bridge up, under the code, the route not live yet.
    BridgeFindings findings;
    // Findings as a finished set-up would hand them over, built by hand so that the route and the
    // PBX both still need the person.
    findings.target = BridgeTarget{bridgeTools.path(QStringLiteral("client")), v.networks.first().cidr, host, 21};
    findings.route.route = bridgecheck::makeLine(BridgeLineKind::route, BridgeLineState::needsPerson);
    findings.route.route.route = v.networks.first().cidr;
    if (host) {
        // The PBX line is empty until this assignment, so it has to come before the two fields set
        // through it.
        findings.route.pbx = bridgecheck::makeLine(BridgeLineKind::pbx, BridgeLineState::needsPerson);
        findings.route.pbx->pbxHost = *host;
        findings.route.pbx->pbxPort = 21;
    }
    auto* bridge = new QrScreen(qr, findings, online.bridgeCheck);
    nav->replaceAll(bridge);
    // The findings bring two lines, route and PBX. A third shows that the checks of the computer
    // itself have been added too.
    if (!QTest::qWaitFor([&] { return !bridge->state().checking && bridge->state().report.lines.size() > 2; }, 10000))
        return QStringLiteral("the QR screen never listed what keeps the bridge up");
    at("8b_qr_bridge");

    nav->replaceAll(new HomeScreen(online, pbx, QStringLiteral("P")));
    nav->push(new ExistingAccountScreen(online, v.email, QStringLiteral("token"), pbx, QStringLiteral("P")));
    at("9a_existing");
    button("deleteRegistration")->click();
    at("9b_existing_confirm");
    // Escape leaves the confirmation without confirming, so the walk does not go through a
    // deletion; the next screen is built directly.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    nav->replaceAll(new DeletionCompleteScreen(online, v.email, pbx, QStringLiteral("P")));
    at("9c_deleted");

    // A later start on a Mac set up before: the first screen's line, then the check of a bridge on
    // the longest network name and of one whose app is not running. The Mac's tools are not there.
    AppServices later = services;
    ExistingBridge earlier{.installed = true, .program = QStringLiteral("/nonexistent/Tailscale")};
    // The status is optional and empty at first; emplace() creates it before the state is set. An
    // ExistingBridge without it is what the last check below gets.
    earlier.status.emplace().backendState = QStringLiteral("Running");
    earlier.prefs = ClientPrefs{.advertiseRoutes = {QStringLiteral("192.168.222.0/24")}};
    later.findExistingBridge = [earlier](TailscaleOptions) -> QCoro::Task<ExistingBridge> { co_return earlier; };
    later.bridgeCheck.pmsetPath = QStringLiteral("/nonexistent/pmset");
    later.bridgeCheck.fdesetupPath = QStringLiteral("/nonexistent/fdesetup");
    nav->replaceAll(new DeviceSelectionScreen(later, std::nullopt, {}));
    if (!QTest::qWaitFor([&] { return button("checkConnection") && button("checkConnection")->isVisible(); }, 10000))
        return QStringLiteral("the first screen never offered the check of the bridge");
    at("10a_device_selection_bridge");
    auto* moved = new BridgeCheckScreen(later, earlier, {});
    nav->push(moved);
    if (!QTest::qWaitFor([&] { return moved->state().checked; }, 10000))
        return QStringLiteral("the check of the bridge never answered");
    at("10b_bridge_check_moved");
    // Set before the next screen is made, which is given these services. The program is installed
    // but has neither status nor preferences, while `earlier` still tells the screen what was
    // known before.
    later.findExistingBridge = [](TailscaleOptions) -> QCoro::Task<ExistingBridge> {
        co_return ExistingBridge{.installed = true, .program = QStringLiteral("/nonexistent/Tailscale")};
    };
    auto* stopped = new BridgeCheckScreen(later, earlier, {});
    nav->replace(moved, stopped);
    if (!QTest::qWaitFor([&] { return stopped->state().checked; }, 10000))
        return QStringLiteral("the check of the stopped app never answered");
    at("10c_bridge_check_not_running");
    // The walk ends on a screen whose services reach only `fakes`, which outlives `root`, and not
    // the rig, which is destroyed before it.
    nav->replaceAll(new DeviceSelectionScreen(services, std::nullopt, {}));
    return QString();
}

} // namespace testsupport
