#include "app/screens/home_screen.h"
#include "app/screens/verify_email_screen.h"
#include "ui_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace quorvane;
using testsupport::textOf;
using testsupport::visible;

namespace {

// A backend nobody listens on: the verification screen's code request fails at once, which is
// all these tests need of it.
AppServices offlineServices()
{
    AppServices services;
    services.backend.baseUrl = QStringLiteral("https://127.0.0.1:1");
    return services;
}

} // namespace

class TestHomeScreen final : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestRoot> root;
    HomeScreen* screen = nullptr;

    QLineEdit* email() { return visible<QLineEdit>(root.get(), QStringLiteral("email")); }
    QString text(const char* name)
    {
        auto* label = visible<QLabel>(root.get(), QLatin1String(name));
        return label ? textOf(label) : QString();
    }
    void open(std::optional<QString> host, const QString& language = QStringLiteral("en"))
    {
        root = std::make_unique<testsupport::TestRoot>(language);
        const PbxScanOutcome pbx{
            host ? std::optional(PbxSelection{*host, QStringLiteral("support"), 21,
                                              QStringLiteral("ftp_media/mmc/autorecords"), std::nullopt})
                 : std::nullopt,
            std::nullopt};
        screen = new HomeScreen(offlineServices(), pbx, QStringLiteral("S"));
        root->navigator()->push(screen);
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
    }
    VerifyEmailScreen* verification() { return qobject_cast<VerifyEmailScreen*>(root->navigator()->top()); }

private Q_SLOTS:
    void cleanup() { root.reset(); }

    void texts_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<std::optional<QString>>("host");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("English with a PBX")
            << QStringLiteral("en") << std::optional(QStringLiteral("10.0.0.20"))
            << QStringList{QStringLiteral("Set up this computer as a PBX interconnection node"),
                           QStringLiteral("Detected operating system: macOS"),
                           QStringLiteral("PBX found at 10.0.0.20 -- it will be included automatically"),
                           QStringLiteral("Continue")};
        QTest::newRow("Greek without a PBX")
            << QStringLiteral("el") << std::optional<QString>()
            << QStringList{QStringLiteral("Ρύθμιση αυτού του υπολογιστή ως κόμβο διασύνδεσης PBX"),
                           QStringLiteral("Εντοπίστηκε λειτουργικό σύστημα: macOS"), QString(),
                           QStringLiteral("Συνέχεια")};
    }

    void texts()
    {
        QFETCH(const QString, language);
        QFETCH(const std::optional<QString>, host);
        QFETCH(const QStringList, expected);
        open(host, language);
        QCOMPARE(text("appBarTitle"), QStringLiteral("Quorvane"));
        QCOMPARE(text("headline"), expected[0]);
        QCOMPARE(text("operatingSystem"), expected[1]);
        QCOMPARE(text("pbxFound"), expected[2]);
        QCOMPARE(visible<QPushButton>(root.get(), QStringLiteral("continue"))->text(), expected[3]);
        QVERIFY(!email()->accessibleName().isEmpty());
    }

    // The user name follows the typing; nothing is validated until the user submits.
    void usernameFollowsTyping()
    {
        open(std::nullopt);
        QTest::keyClicks(email(), QStringLiteral("Front.Desk@Mail"));
        QCOMPARE(text("username"), QString());
        QTest::keyClicks(email(), QStringLiteral(".Example.COM"));
        QCOMPARE(text("username"), QStringLiteral("Quorvane username: front-desk-mail-example-com"));
        QTest::keyClicks(email(), QStringLiteral(" x"));
        QCOMPARE(text("username"), QString());
        QCOMPARE(text("emailError"), QString());
    }

    void invalidAddressesStay_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << QString() << QStringLiteral("Required field");
        QTest::newRow("spaces") << QStringLiteral("   ") << QStringLiteral("Required field");
        QTest::newRow("no dot after the at sign")
            << QStringLiteral("office@example") << QStringLiteral("Enter a valid email address");
        QTest::newRow("space inside") << QStringLiteral("front desk@example.com")
                                      << QStringLiteral("Enter a valid email address");
        QTest::newRow("second at sign") << QStringLiteral("a@b@example.com")
                                        << QStringLiteral("Enter a valid email address");
    }

    void invalidAddressesStay()
    {
        QFETCH(const QString, typed);
        QFETCH(const QString, error);
        open(std::nullopt);
        email()->setText(typed);
        testsupport::click(root.get(), QStringLiteral("continue"));
        QCOMPARE(text("emailError"), error);
        QCOMPARE(text("username"), QString());
        QCOMPARE(root->navigator()->top(), screen);
        // The message stays while the user corrects the address, until the next submission.
        QTest::keyClicks(email(), QStringLiteral("x"));
        QCOMPARE(text("emailError"), error);
    }

    // Enter submits, once: the address without its spaces and every PBX value go on, and the
    // entry screen stays below the verification screen.
    void enterSubmitsOnce_data()
    {
        QTest::addColumn<std::optional<QString>>("host");
        QTest::newRow("with a PBX") << std::optional(QStringLiteral("10.0.0.20"));
        QTest::newRow("without a PBX") << std::optional<QString>();
    }

    void enterSubmitsOnce()
    {
        QFETCH(const std::optional<QString>, host);
        open(host);
        email()->setText(QStringLiteral("  office@example.com "));
        email()->setFocus();
        QTest::keyClick(email(), Qt::Key_Return);
        QTest::keyClick(root->focusWidget() ? root->focusWidget() : root.get(), Qt::Key_Return);

        VerifyEmailScreen* next = verification();
        QVERIFY(next);
        QCOMPARE(next->email(), QStringLiteral("office@example.com"));
        QCOMPARE(root->navigator()->screens(), (QList<toolkit::Screen*>{screen, next}));
        QCOMPARE(next->host(), host);
        QCOMPARE(next->user(), host ? std::optional(QStringLiteral("support")) : std::nullopt);
        QCOMPARE(next->port(), host ? std::optional(21) : std::nullopt);
        QCOMPARE(next->autorecordsPath(),
                 host ? std::optional(QStringLiteral("ftp_media/mmc/autorecords")) : std::nullopt);
        QCOMPARE(next->model(), QStringLiteral("S"));
    }
};

QTEST_MAIN(TestHomeScreen)
#include "tst_home_screen.moc"
