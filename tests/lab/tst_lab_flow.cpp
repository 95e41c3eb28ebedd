// The whole discovery flow, driven as a person would, inside the office's computer namespace with
// the production services: pick a model, search, pick the PBX, test its FTP login, hand the details
// back to the landing screen.

#include "app/app_services.h"
#include "app/quorvane_app.h"
#include "app/screens/home_screen.h"
#include "app/screens/landing_screen.h"
#include "lab/lab_control.h"
#include "peers/task_runner.h"
#include "toolkit/navigator.h"
#include "toolkit/widgets.h"
#include "ui/ui_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

using namespace quorvane;
using namespace std::chrono_literals;
using testsupport::visible;

Q_DECLARE_METATYPE(quorvane::HomeScreenArgs)

namespace {

QCoro::Task<bool> noBrowser(QUrl)
{
    co_return false;
}

} // namespace

class TestLabFlow final : public QObject
{
    Q_OBJECT

    labtest::Office m_office;

private Q_SLOTS:
    void initTestCase()
    {
        LABTEST_BRING_UP(m_office, "pc");
    }

    void cleanupTestCase()
    {
        QVERIFY(labtest::takeDown(m_office));
    }

    void searchTestAndHandBack()
    {
        AppServices services = defaultAppServices();
        services.preferredLanguages = [] { return QStringList{QStringLiteral("en-US")}; };
        services.openUrl = &noBrowser;
        services.supportLogFolder.clear(); // no log in the real home
        // The search goes wherever subnet detection points: make sure that is the office.
        const auto subnets = peers::run(services.detectLocalSubnets(), 5s);
        QVERIFY(subnets && !subnets->isEmpty());
        QCOMPARE(subnets->first().cidr, QStringLiteral("10.77.0.0/24"));

        QuorvaneApp app(services);
        app.resize(520, 760);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));

        // P-Series chosen, but the folder found is an S-Series one: the folder's model wins.
        QTest::mouseClick(visible<toolkit::Card>(&app, QStringLiteral("modelP")), Qt::LeftButton);
        auto* landing = qobject_cast<LandingScreen*>(app.navigator()->top());
        QVERIFY(landing);

        testsupport::click(&app, QStringLiteral("searchPbx"));
        testsupport::click(&app, QStringLiteral("startSearch"));
        QTRY_VERIFY_WITH_TIMEOUT(visible<QPushButton>(&app, QStringLiteral("useSelected")), 30000);
        auto* pbx = visible<QRadioButton>(&app, QStringLiteral("radio:10.77.0.20"));
        QVERIFY(pbx && pbx->isChecked());
        QVERIFY(visible<QRadioButton>(&app, QStringLiteral("radio:10.77.0.30"))); // the plain FTP host

        testsupport::click(&app, QStringLiteral("useSelected"));
        visible<QLineEdit>(&app, QStringLiteral("ftpPassword"))->setText(QStringLiteral("lab-secret"));
        testsupport::click(&app, QStringLiteral("testConnection"));
        QTRY_COMPARE_WITH_TIMEOUT(visible<QLabel>(&app, QStringLiteral("foundText")) != nullptr, true, 30000);
        QCOMPARE(visible<QLabel>(&app, QStringLiteral("foundText"))->text(),
                 QStringLiteral("Found 3 days of recorded calls at path: ftp_media/mmc/autorecords"));

        testsupport::click(&app, QStringLiteral("useDetails"));
        auto* home = qobject_cast<HomeScreen*>(app.navigator()->top());
        QVERIFY(home);
        QCOMPARE(app.navigator()->screens().at(1), landing);
        const HomeScreenArgs args{home->host(), home->user(), home->port(), home->autorecordsPath(), home->model()};
        QCOMPARE(args, (HomeScreenArgs{QStringLiteral("10.77.0.20"), QStringLiteral("support"), 21,
                                       QStringLiteral("ftp_media/mmc/autorecords"), QStringLiteral("S")}));
    }
};

QUORVANE_TEST_MAIN(TestLabFlow)
#include "tst_lab_flow.moc"
