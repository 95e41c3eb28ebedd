// Renders every screen, in each of its main states, in English and Greek to PNG files for a person
// to look at: quorvane_screenshots [output folder]. Not part of the suite.

#include "app/screens/device_selection_screen.h"
#include "app/screens/landing_screen.h"
#include "app/screens/pbx_ftp_test_screen.h"
#include "app/screens/pbx_scan_screen.h"
#include "toolkit/theme.h"
#include "ui_support.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>

using namespace quorvane;
using testsupport::Gate;

namespace {

struct Fakes {
    std::optional<QString> cidr = QStringLiteral("192.168.1.0/24");
    Gate scan, login, probe;
    std::function<void(int, int)> progress;
    std::function<void()> analyzing;
};

QCoro::Task<std::optional<QString>> detect(Fakes* f)
{
    co_return f->cidr;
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
    s.detectLocalSubnetCidr = [f] { return detect(f); };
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
        QCoreApplication::processEvents();
        root.grab().save(m_dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

private:
    QString m_dir;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    toolkit::theme::apply(app);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(dir);
    Shooter shooter(dir);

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
    }
    return 0;
}
