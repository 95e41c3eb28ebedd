// Registration as a person does it, inside the office's computer with the production services:
// pick a model, go on without a search, enter an address, type the code that the office's backend
// "mailed" to its outbox. The backend is https://backend.lab, checked against the computer's own
// CA store (its /etc/netns view), as production checks the real one against the system's.

#include "app/app_services.h"
#include "app/quorvane_app.h"
#include "app/screens/existing_account_screen.h"
#include "app/screens/home_screen.h"
#include "app/screens/landing_screen.h"
#include "app/screens/progress_screen.h"
#include "app/screens/verify_email_screen.h"
#include "lab/lab_control.h"
#include "peers/task_runner.h"
#include "toolkit/navigator.h"
#include "toolkit/widgets.h"
#include "ui/ui_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>

#include <memory>

using namespace quorvane;
using namespace std::chrono_literals;
using testsupport::visible;

namespace {

const QString backendUrl = QStringLiteral("https://backend.lab");

QCoro::Task<bool> noBrowser(QUrl)
{
    co_return false;
}

AppServices labServices()
{
    AppServices services = defaultAppServices();
    services.preferredLanguages = [] { return QStringList{QStringLiteral("en-US")}; };
    services.openUrl = &noBrowser;
    // This test builds with the dev preset; the lab preset sets the same URL as the build setting.
    services.backend.baseUrl = backendUrl;
    // A new registration goes on to the installer; here it stays in the office and ends at a 404.
    services.installer.packageUrl = QUrl(QStringLiteral("https://pkgs.lab/not-here.pkg"));
    // Its failures are not logged in the real home.
    services.supportLogFolder.clear();
    return services;
}

// The codes the backend sent to this address, oldest first.
QStringList codesFor(const QString& email)
{
    QFile outbox(labtest::stateFile(QStringLiteral("backend-outbox")));
    if (!outbox.open(QIODevice::ReadOnly))
        return {};
    QStringList codes;
    for (const QByteArray& line : outbox.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2 && fields[0] == email.toUtf8())
            codes << QString::fromLatin1(fields[1]);
    }
    return codes;
}

// What the backend recorded, fetched over the same trust path as the app's calls.
QJsonObject backendState()
{
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(backendUrl + QStringLiteral("/lab/state")))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    if (!finished.wait(10000) || reply->error() != QNetworkReply::NoError) {
        qWarning() << "GET /lab/state:" << reply->errorString();
        return {};
    }
    return QJsonDocument::fromJson(reply->readAll()).object();
}

// The bodies of the backend's POSTs to this endpoint that name this address, in order.
QList<QByteArray> postsFor(const QJsonObject& state, const QString& target, const QString& email)
{
    QList<QByteArray> bodies;
    for (const QJsonValue& post : state.value(QLatin1StringView("posts")).toArray()) {
        const QByteArray body = post[QLatin1StringView("body")].toString().toUtf8();
        if (post[QLatin1StringView("target")].toString() == target &&
            QJsonDocument::fromJson(body)[QLatin1StringView("email")].toString() == email)
            bodies << body;
    }
    return bodies;
}

QByteArray verifyBody(const QString& email, const QString& code)
{
    return R"({"email":")" + email.toUtf8() + R"(","code":")" + code.toUtf8() + R"(","pbx":{"pbxModel":"P"}})";
}

// A six-digit code that is not this one.
QString otherCode(const QString& code)
{
    return QStringLiteral("%1").arg((code.toInt() + 1) % 1000000, 6, 10, QLatin1Char('0'));
}

} // namespace

class TestLabRegistration final : public QObject
{
    Q_OBJECT

    labtest::Office m_office;

    // From the first screen to the verification screen of this address, by clicks and keys, and
    // until its code request has ended.
    static void openVerification(QuorvaneApp& app, const QString& email, VerifyEmailScreen** screen)
    {
        app.resize(520, 760);
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        auto* card = visible<toolkit::Card>(&app, QStringLiteral("modelP"));
        QVERIFY(card);
        QTest::mouseClick(card, Qt::LeftButton);
        QVERIFY(qobject_cast<LandingScreen*>(app.navigator()->top()));
        testsupport::click(&app, QStringLiteral("connectWithoutSearch"));
        QVERIFY(qobject_cast<HomeScreen*>(app.navigator()->top()));

        auto* field = visible<QLineEdit>(&app, QStringLiteral("email"));
        QVERIFY(field);
        QTest::mouseClick(field, Qt::LeftButton);
        QTest::keyClicks(field, email);
        QTest::keyClick(field, Qt::Key_Return);
        *screen = qobject_cast<VerifyEmailScreen*>(app.navigator()->top());
        QVERIFY(*screen);
        // The code field shows once the request has ended; an error then would be the backend's.
        QTRY_VERIFY_WITH_TIMEOUT(visible<QLineEdit>(&app, QStringLiteral("code")), 20000);
        if (auto* error = visible<QLabel>(&app, QStringLiteral("errorText")))
            QFAIL(qPrintable(QStringLiteral("the code request failed: ") + error->text()));
    }

    static void typeCode(QuorvaneApp& app, const QString& code)
    {
        auto* field = visible<QLineEdit>(&app, QStringLiteral("code"));
        QVERIFY(field);
        QTest::mouseClick(field, Qt::LeftButton);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, code);
        QCOMPARE(field->text(), code);
        QTest::keyClick(field, Qt::Key_Return);
    }

private Q_SLOTS:
    void initTestCase()
    {
        LABTEST_BRING_UP(m_office, "pc");
        const QString why = labtest::bindHostEtc(QStringLiteral("pc"));
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    void cleanupTestCase() { QVERIFY(labtest::takeDown(m_office)); }

    // A new address gets a registration; the same address on a second run gets an action token
    // that the backend honours for it.
    void newThenExisting()
    {
        const QString email = QStringLiteral("ada@office.lab");
        QString tenant;
        {
            QuorvaneApp app(labServices());
            VerifyEmailScreen* screen = nullptr;
            openVerification(app, email, &screen);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(codesFor(email).size(), 1);
            typeCode(app, codesFor(email).constFirst());
            // A new registration: the installer's progress screen, with what the backend issued.
            QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<ProgressScreen*>(app.navigator()->top()), 20000);
            const ProvisionResult provision = qobject_cast<ProgressScreen*>(app.navigator()->top())->provision();
            tenant = provision.tenant;
            QVERIFY(!tenant.isEmpty());
            QCOMPARE(provision.loginServer, QStringLiteral("https://vpn.lab"));
            QCOMPARE(provision.pbxSubnetCidr, QStringLiteral("10.77.0.0/24"));
            QVERIFY(provision.expiresAt > QDateTime::currentDateTimeUtc());
        }

        const QJsonObject afterFirst = backendState();
        QCOMPARE(postsFor(afterFirst, QStringLiteral("/api/request-code"), email),
                 QList<QByteArray>{R"({"email":"ada@office.lab"})"});
        QCOMPARE(postsFor(afterFirst, QStringLiteral("/api/verify-code"), email),
                 QList<QByteArray>{verifyBody(email, codesFor(email).constFirst())});
        const QJsonObject registration = afterFirst[QLatin1StringView("registrations")][email].toObject();
        QCOMPARE(registration[QLatin1StringView("tenant")].toString(), tenant);

        QuorvaneApp app(labServices());
        VerifyEmailScreen* screen = nullptr;
        openVerification(app, email, &screen);
        if (QTest::currentTestFailed())
            return;
        const QStringList codes = codesFor(email);
        QCOMPARE(codes.size(), 2);
        typeCode(app, codes.constLast());
        // Known: the existing-registration screen, with the backend's action token.
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<ExistingAccountScreen*>(app.navigator()->top()), 20000);
        const QString actionToken = qobject_cast<ExistingAccountScreen*>(app.navigator()->top())->actionToken();
        QVERIFY(!actionToken.isEmpty());

        const QJsonObject afterSecond = backendState();
        QCOMPARE(postsFor(afterSecond, QStringLiteral("/api/request-code"), email).size(), 2);
        QCOMPARE(postsFor(afterSecond, QStringLiteral("/api/verify-code"), email),
                 (QList<QByteArray>{verifyBody(email, codes.constFirst()), verifyBody(email, codes.constLast())}));
        // The token is the one the backend issued for this address.
        ApiService api(labServices().backend);
        const auto existing = peers::run(api.fetchExistingQr(email, actionToken), 20s);
        QVERIFY(existing);
        QCOMPARE(existing->tenant, tenant);
    }

    // A wrong code is refused with the designed text and leaves the right one usable.
    void wrongCodeThenRight()
    {
        const QString email = QStringLiteral("grace@office.lab");
        QuorvaneApp app(labServices());
        VerifyEmailScreen* screen = nullptr;
        openVerification(app, email, &screen);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(codesFor(email).size(), 1);
        const QString code = codesFor(email).constFirst();
        typeCode(app, otherCode(code));
        QTRY_VERIFY_WITH_TIMEOUT(visible<QLabel>(&app, QStringLiteral("errorText")), 20000);
        QCOMPARE(visible<QLabel>(&app, QStringLiteral("errorText"))->text(),
                 QStringLiteral("Incorrect or expired code. Please try again."));
        QCOMPARE(app.navigator()->top(), screen);

        typeCode(app, code);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<ProgressScreen*>(app.navigator()->top()), 20000);

        const QJsonObject state = backendState();
        QCOMPARE(postsFor(state, QStringLiteral("/api/request-code"), email).size(), 1);
        QCOMPARE(postsFor(state, QStringLiteral("/api/verify-code"), email),
                 (QList<QByteArray>{verifyBody(email, otherCode(code)), verifyBody(email, code)}));
    }
};

QUORVANE_TEST_MAIN(TestLabRegistration)
#include "tst_lab_registration.moc"
