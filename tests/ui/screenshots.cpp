// Renders every screen, in each of its main states, in English and Greek to PNG files for a person
// to look at: quorvane_screenshots [output folder]. Not part of the suite.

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
#include "install_rig.h"
#include "toolkit/theme.h"
#include "ui_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

using namespace quorvane;
using testsupport::Gate;

namespace {

struct Fakes {
    std::optional<QString> cidr = QStringLiteral("192.168.1.0/24");
    Gate scan, login, probe;
    std::function<void(int, int)> progress;
    std::function<void()> analyzing;
};

QCoro::Task<QList<LocalSubnet>> detect(Fakes* f)
{
    co_return testsupport::subnetsOf(f->cidr);
}
QCoro::Task<QList<PbxScanResult>> scan(Fakes* f, std::function<void()> a, std::function<void(int, int)> p)
{
    f->analyzing = std::move(a);
    f->progress = std::move(p);
    co_return co_await testsupport::awaitGate<QList<PbxScanResult>>(&f->scan);
}
QCoro::Task<FtpLoginTestResult> login(Fakes* f)
{
    co_return co_await testsupport::awaitGate<FtpLoginTestResult>(&f->login);
}
QCoro::Task<AutoRecordsProbeResult> probe(Fakes* f)
{
    co_return co_await testsupport::awaitGate<AutoRecordsProbeResult>(&f->probe);
}

AppServices servicesFor(Fakes* f)
{
    AppServices s;
    s.makerSite = QStringLiteral("https://maker.example");
    s.detectLocalSubnets = [f] { return detect(f); };
    s.scan = [f](QString, int, std::function<void()> a, std::function<void(int, int)> p) { return scan(f, a, p); };
    s.testFtpLogin = [f](QString, int, QString, QString) { return login(f); };
    s.probeAutoRecordsFolder = [f](QString, int, QString, QString) { return probe(f); };
    return s;
}

class Shooter
{
public:
    explicit Shooter(QString dir)
        : m_dir(std::move(dir))
    {
    }
    void shoot(testsupport::TestRoot& root, const QString& name)
    {
        // Word-wrapped labels find their height over a few layout passes, and rows added by a
        // layout are shown by a queued call: let all of that settle before taking the picture.
        QElapsedTimer settling;
        settling.start();
        while (settling.elapsed() < 150) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        root.grab().save(m_dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

private:
    QString m_dir;
};

// Runs the event loop until the condition holds (at most 10 s).
template <typename Condition> void waitFor(Condition condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    toolkit::theme::apply(app);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(dir);
    Shooter shooter(dir);
    QTemporaryDir pkiDir;
    QString why;
    const std::optional<backendtest::TestPki> pki = backendtest::makeTestPki(
        pkiDir.path(), QStringLiteral("Quorvane Screenshots CA"), {QStringLiteral("IP:127.0.0.1")}, &why);
    if (!pki)
        qFatal("test CA: %s", qPrintable(why));

    for (const QString& language : {QStringLiteral("en"), QStringLiteral("el")}) {
        Fakes fakes;
        testsupport::TestRoot root(language);
        root.show();
        auto* nav = root.navigator();
        const AppServices services = servicesFor(&fakes);
        const auto shot = [&](const char* name) { shooter.shoot(root, QLatin1String(name) + QLatin1Char('_') + language); };

        nav->push(new DeviceSelectionScreen(services, std::nullopt, {}));
        shot("1_device_selection");
        nav->push(new LandingScreen(services, QStringLiteral("S")));
        shot("2_landing");

        auto* search = new PbxScanScreen(services);
        nav->push(search);
        shot("3a_search_configuring");
        search->findChild<QPushButton*>(QStringLiteral("startSearch"))->click();
        QCoreApplication::processEvents();
        fakes.progress(97, 254);
        shot("3b_search_sweeping");
        fakes.scan.release(QList<PbxScanResult>{
            PbxScanResult{QStringLiteral("192.168.1.20"), true, true, true, true},
            PbxScanResult{QStringLiteral("192.168.1.21"), false, true, false, true},
            PbxScanResult{QStringLiteral("192.168.1.30"), false, false, true, false},
            PbxScanResult{QStringLiteral("192.168.1.40"), true, false, false, false},
        });
        shot("3c_search_results");

        auto* ftp = new PbxFtpTestScreen(services, QStringLiteral("192.168.1.20"), 21);
        nav->push(ftp);
        shot("4a_ftp_idle");
        ftp->findChild<QLineEdit*>(QStringLiteral("ftpPassword"))->setText(QStringLiteral("secret"));
        ftp->findChild<QPushButton*>(QStringLiteral("testConnection"))->click();
        fakes.login.release(FtpLoginTestResult{true, QStringLiteral("OK")});
        shot("4b_ftp_searching");
        fakes.probe.release(AutoRecordsProbeResult{QStringLiteral("ysdisk/ftp_media/local/autorecords"), 12, QStringLiteral("P")});
        shot("4c_ftp_found");
        ftp->findChild<QPushButton*>(QStringLiteral("testConnection"))->click();
        fakes.login.release(FtpLoginTestResult{false, QStringLiteral("530 Login incorrect.")});
        shot("4d_ftp_failed");

        // The registration screens talk to real loopback peers: the backend, the package server
        // and a host that holds the install at the password dialog.
        testsupport::InstallRig rig;
        if (const QString why = rig.listen(*pki); !why.isEmpty())
            qFatal("peers: %s", qPrintable(why));
        const QByteArray provision = R"({"tenant":"acme","loginServer":"https://vpn.example","routerAuthKey":"k",)"
                                     R"("mobileAuthKey":"m","pbxSubnetCidr":"192.168.1.0/24",)"
                                     R"("expiresAt":"2027-01-31T12:00:00Z"})";
        rig.backend.on("/api/request-code", backendtest::answer(200, "{}"));
        rig.backend.on("/api/verify-code", backendtest::answer(200, provision));
        AppServices online = rig.services(*pki, QStringLiteral("192.168.1.0/24"));
        const std::optional<QString> host = QStringLiteral("192.168.1.20");
        const std::optional<QString> user = QStringLiteral("support");
        const std::optional<QString> path = QStringLiteral("ysdisk/ftp_media/local/autorecords");
        const QString email = QStringLiteral("office@example.com");

        auto* home = new HomeScreen(online, host, user, 21, path, QStringLiteral("P"));
        nav->replaceAll(home);
        home->findChild<QLineEdit*>()->setText(email);
        shot("5_email");
        nav->push(new VerifyEmailScreen(online, email, host, user, 21, path, QStringLiteral("P")));
        waitFor([&] { return rig.backend.requests().size() == 1; });
        shot("6_verify");

        testsupport::Gate password;
        rig.answer = [&password](testsupport::HostCommand) {
            return testsupport::awaitGate<toolkit::MethodResult>(&password);
        };
        const ProvisionResult result = ProvisionResult::fromJson(QJsonDocument::fromJson(provision).object());
        nav->replace(nav->top(), new ProgressScreen(online, result, email, host, user, 21, path, QStringLiteral("P")));
        waitFor([&] { return rig.commands.size() == 1; });
        shot("7a_progress_installing");
        password.release(toolkit::MethodResult::error(QStringLiteral("script_error"), QStringLiteral("User canceled.")));
        waitFor([&] { return !nav->top()->findChildren<QPushButton*>(QStringLiteral("retry")).isEmpty() &&
                             nav->top()->findChild<QPushButton*>(QStringLiteral("retry"))->isVisible(); });
        shot("7b_progress_failed");

        const QrScreenArgs qr{QStringLiteral("acme"), QStringLiteral("https://vpn.example"), QStringLiteral("m"),
                              result.expiresAt, QStringLiteral("acme-server"), host, user, 21, path,
                              QStringLiteral("P")};
        nav->replaceAll(new QrScreen(qr));
        shot("8_qr");

        nav->replaceAll(new HomeScreen(online, host, user, 21, path, QStringLiteral("P")));
        nav->push(new ExistingAccountScreen(online, email, QStringLiteral("token"), host, user, 21, path,
                                            QStringLiteral("P")));
        shot("9a_existing");
        nav->top()->findChild<QPushButton*>(QStringLiteral("deleteRegistration"))->click();
        shot("9b_existing_confirm");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        nav->replaceAll(new DeletionCompleteScreen(online, email, host, user, 21, path, QStringLiteral("P")));
        shot("9c_deleted");
        nav->replaceAll(new DeviceSelectionScreen(services, std::nullopt, {}));
    }
    return 0;
}
