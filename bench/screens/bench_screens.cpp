// How long each screen holds the event loop when it opens, on a real window (run under Xvfb by
// bench/screens/run, release build):
//
//   bench_screens STALL_PROBE [ROUNDS]
//
// Each screen is pushed onto the navigator from a timer, as the app pushes them from a click or a
// finished call. Two figures per screen, first (cold, in the app's order) and the median of the
// warm rounds:
//   open   from just before the screen is built to the end of the window's first repaint that
//          painted it (construct + show + polish + layout + paint), timed inside the process;
//   stall  the longest round trip of an X _NET_WM_PING sent every 2 ms by wizard_stall_probe from
//          the push until 600 ms later: what a window manager (and the lab's whole-flow figure)
//          sees, the screen's deferred work included.
// The backend and the package server are processes of their own (bench_api_peer,
// package_peer_main), so this loop carries only the client's work. The backend client uses the
// system's CA store, as the app does: the bench's CA is not in it, so verification's first
// request ends in a TLS failure, after the same first-use work as a trusted one.

#include "app/app_services.h"
#include "app/l10n/app_localizations.h"
#include "app/models/provision_result.h"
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
#include "app/services/http_client.h"
#include "bench_support.h"
#include "peers/backend_peer.h"
#include "toolkit/theme.h"
#include "ui/ui_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <qcoro/qcorotimer.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>

using namespace quorvane;

namespace {

double monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1.0e6;
}

// Notes when the window's repaint that first painted the watched screen has ended.
class BenchApp final : public QApplication
{
public:
    using QApplication::QApplication;

    QWidget* window = nullptr;
    QWidget* watched = nullptr;
    bool watchedPainted = false;
    double paintedAt = -1;
    QEventLoop* waiting = nullptr;

    bool notify(QObject* receiver, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Paint && watched && receiver == watched)
            watchedPainted = true;
        const bool result = QApplication::notify(receiver, event);
        if (type == QEvent::UpdateRequest && receiver == window && watchedPainted && paintedAt < 0) {
            paintedAt = monotonicMs();
            if (waiting)
                waiting->quit();
        }
        return result;
    }
};

struct Sample {
    QString screen;
    int round = 0;
    double pushedAt = 0;
    double builtMs = 0;  // construction
    double pushedMs = 0; // and the push: parent, texts, show, polish, layout
    double openMs = 0;
    double stallMs = 0;
};

// Runs the event loop for a while, as the idle app does.
void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

QCoro::Task<QList<LocalSubnet>> loopbackSubnet()
{
    // The screens only show it; nothing is searched.
    co_return testsupport::subnetsOf(QStringLiteral("127.0.0.0/24"));
}

// The elevated shell at its password dialog: the install waits there until the screen goes.
QCoro::Task<toolkit::MethodResult> heldAtPassword()
{
    co_await QCoro::sleepFor(std::chrono::hours(1));
    co_return toolkit::MethodResult::success();
}

} // namespace

int main(int argc, char** argv)
{
    BenchApp app(argc, argv);
    app.setApplicationName(QStringLiteral("bench_screens"));
    if (argc < 2)
        bench::die(QStringLiteral("usage: bench_screens STALL_PROBE [ROUNDS]"));
    const QString probeProgram = QString::fromLocal8Bit(argv[1]);
    const int rounds = argc > 2 ? std::max(2, std::atoi(argv[2])) : 20;
    toolkit::theme::apply(app);

    // The certificates are made by a helper process: loading them here would start the TLS
    // library before the screen whose first request does.
    QTemporaryDir dir;
    QProcess maker;
    maker.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_screens_pki"), {dir.path()});
    const QStringList made = maker.waitForFinished(30000) && maker.exitCode() == 0
                                 ? QString::fromUtf8(maker.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)
                                 : QStringList();
    if (made.size() != 3)
        bench::die(QStringLiteral("bench_screens_pki failed: ") + QString::fromUtf8(maker.readAllStandardError()));
    const QString caPath = made[0];
    const QString certPath = made[1];
    const QString keyPath = made[2];

    const QString bodyPath = dir.filePath(QStringLiteral("body.json"));
    QFile body(bodyPath);
    if (!body.open(QIODevice::WriteOnly) || body.write("{}") != 2)
        bench::die(QStringLiteral("cannot write ") + bodyPath);
    body.close();
    const QString packagePath = dir.filePath(QStringLiteral("Tailscale.pkg"));
    QFile package(packagePath);
    if (!package.open(QIODevice::WriteOnly) || package.write(QByteArray(64 << 10, 'p')) != (64 << 10))
        bench::die(QStringLiteral("cannot write ") + packagePath);
    package.close();

    bench::PeerProcess backend(QStringLiteral("bench_api_peer"), {certPath, keyPath, bodyPath});
    bench::PeerProcess packages(QStringLiteral("package_peer_main"),
                                {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--cert"), certPath,
                                 QStringLiteral("--key"), keyPath, QStringLiteral("--package"), packagePath,
                                 QStringLiteral("--path"), QStringLiteral("/pkg"), QStringLiteral("--status-file"),
                                 dir.filePath(QStringLiteral("status"))});

    // The macOS tools' stand-ins accept the package; the program the install places exists.
    const QString control = dir.filePath(QStringLiteral("control"));
    QDir().mkpath(control);
    QDir().mkpath(dir.filePath(QStringLiteral("bin")));
    const auto writeControl = [&control](const char* name, const QByteArray& content) {
        QFile file(control + u'/' + QLatin1String(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            bench::die(QStringLiteral("cannot write ") + file.fileName());
    };
    writeControl("pkgutil.out", "Package \"Tailscale.pkg\":\n   Status: signed by a developer certificate issued by "
                                "Apple for distribution\n   Certificate Chain:\n    1. Developer ID Installer: "
                                "Example VPN Inc. (QTEST12345)\n    2. Developer ID Certification Authority\n    3. "
                                "Apple Root CA\n\n");
    writeControl("spctl.err", "accepted\n");
    qputenv("STAND_IN_DIR", control.toUtf8());

    AppServices offline;
    offline.makerSite = QStringLiteral("https://maker.example");
    offline.detectLocalSubnets = [] { return loopbackSubnet(); };
    AppServices online = offline;
    online.backend.baseUrl = backend.address();
    online.backend.timeout = std::chrono::seconds(5);

    testsupport::TestRoot root(QStringLiteral("en"));
    root.show();
    app.window = &root;
    idle(500);
    auto* nav = root.navigator();
    nav->push(new DeviceSelectionScreen(offline, std::nullopt, {}, nav));
    // As the app's root does once its first screen is up.
    prepareTls();
    idle(300);

    QProcess probe;
    probe.setProcessChannelMode(QProcess::ForwardedChannels);
    probe.start(probeProgram,
                {QString::number(root.winId()), QStringLiteral("2"), dir.filePath(QStringLiteral("pings.txt"))});
    if (!probe.waitForStarted(5000))
        bench::die(QStringLiteral("the stall probe did not start: ") + probe.errorString());
    idle(300);

    const std::optional<QString> host = QStringLiteral("127.0.0.20");
    const std::optional<QString> user = QStringLiteral("support");
    const std::optional<QString> path = QStringLiteral("ysdisk/ftp_media/local/autorecords");
    const QString email = QStringLiteral("office@example.com");
    const PbxScanOutcome pbx{PbxSelection{*host, user, 21, path, QStringLiteral("P")}, QStringLiteral("127.0.0.0/24")};
    const QByteArray provisionJson = R"({"tenant":"acme","loginServer":"https://vpn.example","routerAuthKey":"k",)"
                                     R"("mobileAuthKey":"m","pbxSubnetCidr":"127.0.0.0/24",)"
                                     R"("expiresAt":"2027-01-31T12:00:00Z"})";
    const ProvisionResult provision = ProvisionResult::fromJson(QJsonDocument::fromJson(provisionJson).object());
    // Made when the progress screen is first built: by then verification has started TLS, as in the app.
    std::optional<AppServices> installing;
    const auto installServices = [&]() -> const AppServices& {
        if (!installing) {
            installing = online;
            TailscaleOptions& o = installing->installer;
            o.packageUrl = QUrl(packages.address() + QStringLiteral("/pkg"));
            o.downloadDirectory = dir.path();
            o.tlsConfiguration = backendtest::trusting(QSslCertificate::fromPath(caPath).value(0));
            o.pkgutilPath = QStringLiteral(STAND_INS_DIR "/pkgutil");
            o.spctlPath = QStringLiteral(STAND_INS_DIR "/spctl");
            o.teamId = QStringLiteral("QTEST12345");
            o.programPath = dir.filePath(QStringLiteral("bin/tailscale"));
            o.hostCall = [](QString, QString, QCborValue) { return heldAtPassword(); };
        }
        return *installing;
    };

    // In the app's order, built under the navigator as the app builds them.
    const std::vector<std::pair<QString, std::function<toolkit::Screen*()>>> screens = {
        {QStringLiteral("landing"), [&] { return new LandingScreen(offline, QStringLiteral("S"), nav); }},
        {QStringLiteral("pbx search"), [&] { return new PbxScanScreen(offline, nav); }},
        {QStringLiteral("ftp test"), [&] { return new PbxFtpTestScreen(offline, *host, 21, nav); }},
        {QStringLiteral("e-mail entry"), [&] { return new HomeScreen(online, pbx, QStringLiteral("P"), nav); }},
        {QStringLiteral("verification"),
         [&] { return new VerifyEmailScreen(online, email, pbx, QStringLiteral("P"), nav); }},
        {QStringLiteral("progress"),
         [&] { return new ProgressScreen(installServices(), provision, email, pbx, QStringLiteral("P"), nav); }},
        {QStringLiteral("qr code"),
         [&] {
             return new QrScreen(QrScreenArgs{QStringLiteral("acme"), QStringLiteral("https://vpn.example"),
                                              QStringLiteral("m"), provision.expiresAt, QStringLiteral("acme-server"),
                                              host, user, 21, path, QStringLiteral("P")},
                                 nav);
         }},
        {QStringLiteral("existing"),
         [&] {
             return new ExistingAccountScreen(online, email, QStringLiteral("token"), pbx, QStringLiteral("P"), nav);
         }},
        {QStringLiteral("deleted"),
         [&] { return new DeletionCompleteScreen(online, email, pbx, QStringLiteral("P"), nav); }},
    };

    std::vector<Sample> samples;
    for (int round = 0; round < rounds; ++round) {
        for (const auto& [name, make] : screens) {
            Sample sample{name, round};
            app.paintedAt = -1;
            app.watchedPainted = false;
            QTimer::singleShot(0, &app, [&] {
                sample.pushedAt = monotonicMs();
                toolkit::Screen* screen = make();
                sample.builtMs = monotonicMs() - sample.pushedAt;
                app.watched = screen;
                nav->push(screen);
                sample.pushedMs = monotonicMs() - sample.pushedAt;
            });
            QEventLoop waiting;
            app.waiting = &waiting;
            QTimer::singleShot(5000, &waiting, &QEventLoop::quit);
            waiting.exec();
            app.waiting = nullptr;
            if (app.paintedAt < 0)
                bench::die(name + QStringLiteral(" was not painted within 5 s"));
            sample.openMs = app.paintedAt - sample.pushedAt;
            samples.push_back(sample);
            idle(600);
            app.watched = nullptr;
            nav->pop();
            idle(200);
        }
    }
    probe.terminate(); // it writes its pings as it ends
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
        bench::die(QStringLiteral("the stall probe did not end cleanly"));

    QFile pingFile(dir.filePath(QStringLiteral("pings.txt")));
    if (!pingFile.open(QIODevice::ReadOnly))
        bench::die(QStringLiteral("the stall probe wrote nothing"));
    std::vector<std::pair<double, double>> pings; // sent, round trip (-1: unanswered)
    while (!pingFile.atEnd()) {
        const QList<QByteArray> fields = pingFile.readLine().trimmed().split(' ');
        if (fields.size() == 2)
            pings.emplace_back(fields[0].toDouble(), fields[1] == "-" ? -1.0 : fields[1].toDouble());
    }
    for (Sample& s : samples) {
        for (const auto& [sent, rtt] : pings) {
            // A ping sent just before the push waits for it too.
            if (sent >= s.pushedAt - 2 && sent < s.pushedAt + 600)
                s.stallMs = std::max(s.stallMs, rtt < 0 ? 600.0 : rtt);
        }
    }

    std::printf("bench_screens: %d rounds, load %s (before: the machine's load average)\n", rounds,
                bench::loadAverage().constData());
    std::printf("%-14s %10s %10s %10s %10s   %s\n", "screen", "open 1st", "open med", "stall 1st", "stall med",
                "warm medians: built / pushed (open: push to painted frame; stall: longest X ping)");
    double slowestFirst = 0, slowestOpen = 0;
    QString slowest;
    for (const auto& [name, make] : screens) {
        Q_UNUSED(make)
        std::vector<double> open, stall, built, pushed;
        double firstOpen = 0, firstStall = 0;
        for (const Sample& s : samples) {
            if (s.screen != name)
                continue;
            if (s.round == 0) {
                firstOpen = s.openMs;
                firstStall = s.stallMs;
                continue;
            }
            open.push_back(s.openMs);
            stall.push_back(s.stallMs);
            built.push_back(s.builtMs);
            pushed.push_back(s.pushedMs);
        }
        std::printf("%-14s %7.1f ms %7.1f ms %7.1f ms %7.1f ms   %.1f / %.1f ms\n", qPrintable(name), firstOpen,
                    bench::summarize(open).median, firstStall, bench::summarize(stall).median,
                    bench::summarize(built).median, bench::summarize(pushed).median);
        if (bench::summarize(open).median >= slowestOpen) {
            slowestOpen = bench::summarize(open).median;
            slowest = name;
        }
        slowestFirst = std::max(slowestFirst, firstOpen);
    }
    std::printf("ratio: slowest first opening %.1f ms against the 8 ms goal = %.2f; slowest warm median (%s) %.1f ms = "
                "%.2f\n",
                slowestFirst, slowestFirst / 8, qPrintable(slowest), slowestOpen, slowestOpen / 8);
    return 0;
}
