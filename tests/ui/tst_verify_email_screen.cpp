/*
 * Drives the e-mail code screen against a local TLS backend whose answers are scripted per path,
 * and checks both what a person sees and what reaches the backend. init() gives each test a fresh
 * peer that accepts code requests; a test may script other answers, then calls open(), which
 * pushes the home and code screens and so starts the first code request. Once waitReady() has seen
 * the field, submit() can send a code. Widgets are found by object name among the visible ones,
 * and the requests the peer recorded show what was sent.
 */
#include "app/screens/existing_account_screen.h"
#include "app/screens/home_screen.h"
#include "app/screens/progress_screen.h"
#include "app/screens/verify_email_screen.h"
#include "peers/backend_peer.h"
#include "support_report_check.h"
#include "toolkit/snack_bar.h"
#include "ui_support.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

using namespace quorvane;
using namespace backendtest;
using testsupport::textOf;
using testsupport::visible;

namespace {

// The answer for a new registration. Its tenant "acme" is what verificationLeadsOn() expects back
// as the router host name "acme-server", so change the two together.
const QByteArray provisionBody = R"({"tenant":"acme","loginServer":"https://vpn.example","routerAuthKey":"tskey-r",)"
                                 R"("mobileAuthKey":"tskey-m","pbxSubnetCidr":"10.0.0.0/24",)"
                                 R"("expiresAt":"2027-01-31T12:00:00Z"})";

} // namespace

class TestVerifyEmailScreen final : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Made once for the whole run: each peer listens with it and each open() trusts its CA.
    std::optional<TestPki> pki;
    // Replaced for each test, so recorded requests and scripted answers do not carry over.
    std::unique_ptr<BackendPeer> peer;
    std::unique_ptr<testsupport::TestRoot> root;
    // Plain pointers into the navigator's stack, set again by each open(). The navigator destroys
    // a screen that is replaced or left, so tests that go that far watch it through a QPointer.
    HomeScreen* home = nullptr;
    VerifyEmailScreen* screen = nullptr;

    // An empty result means either a label without text or no single visible label of that name,
    // so comparing with QString() accepts both.
    QString text(const char* name)
    {
        auto* label = visible<QLabel>(root.get(), QLatin1String(name));
        return label ? textOf(label) : QString();
    }
    // Looked up anew on each call, and null while the screen is still sending its first code
    // request.
    QLineEdit* code() { return visible<QLineEdit>(root.get(), QStringLiteral("code")); }
    // Request paths in the order the peer recorded them. The installer's package URL points at the
    // same peer, so a new registration can add entries after the verification.
    QList<QByteArray> targets() const
    {
        QList<QByteArray> list;
        for (const RecordedRequest& request : peer->requests())
            list << request.target;
        return list;
    }
    // Anything the first code request should meet has to be scripted on the peer before this call,
    // because the screen sends that request as it opens.
    void open(const QString& language = QStringLiteral("en"))
    {
        AppServices services;
        services.backend.baseUrl = peer->baseUrl();
        services.backend.tlsConfiguration = trusting(pki->ca);
        // Well above the 200 and 300 ms delays the tests script, so a slow answer does not turn
        // into a timeout.
        services.backend.timeout = std::chrono::seconds(5);
        // A new registration goes on to the installer: it stays on loopback and fails at once.
        services.detectLocalSubnets = []() -> QCoro::Task<QList<LocalSubnet>> { co_return QList<LocalSubnet>{}; };
        services.installer.packageUrl = QUrl(peer->baseUrl() + QStringLiteral("/no-package"));
        services.installer.tlsConfiguration = trusting(pki->ca);
        services.supportLogFolder = logFolder();
        root = std::make_unique<testsupport::TestRoot>(language);
        // These values and the model "S" come back in the request body that verificationLeadsOn()
        // compares byte for byte.
        const PbxScanOutcome pbx{PbxSelection{QStringLiteral("10.0.0.20"), QStringLiteral("support"), 21,
                                              QStringLiteral("ftp_media/mmc/autorecords"), std::nullopt},
                                 std::nullopt};
        // Home goes on the stack first, so that back() from the code screen, or from the one that
        // replaces it, has a screen to return to.
        home = new HomeScreen(services, pbx, QStringLiteral("S"));
        root->navigator()->push(home);
        screen = new VerifyEmailScreen(services, QStringLiteral("office@example.com"), pbx, QStringLiteral("S"));
        root->navigator()->push(screen);
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
    }
    // The field appears when the first code request has ended, whether it succeeded or failed, so
    // its presence marks the end of the Sending state.
    void waitReady() { QTRY_VERIFY(code() != nullptr); }
    // The folder lives as long as the test object, so a log written by one test is still there for
    // the next. Tests that look at the log remove it first.
    QString logFolder() const { return dir.filePath(QStringLiteral("logs")); }
    // Needs waitReady() before it, since code() is null until then. The click itself fails the
    // test if the button is hidden or disabled.
    void submit(const QString& typed)
    {
        code()->setText(typed);
        testsupport::click(root.get(), QStringLiteral("verify"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        pki = makeTestPki(dir.path(), QStringLiteral("Quorvane Test CA"), {QStringLiteral("IP:127.0.0.1")}, &why);
        QVERIFY2(pki, qPrintable(why));
    }

    // listen() reports its error as text, and empty means success. The accepting answer is only a
    // default: a later on() for the same path takes its place, as resend() relies on.
    void init()
    {
        peer = std::make_unique<BackendPeer>();
        QCOMPARE(peer->listen(*pki), QString());
        peer->on("/api/request-code", answer(200, "{}"));
    }

    void cleanup()
    {
        // The screens go first, so that no call of theirs is left running against a peer that is
        // already destroyed.
        root.reset();
        peer.reset();
    }

    // One code request when the screen opens, however often it is drawn again; the Sending state
    // shows no field and no buttons.
    void oneRequestOnOpen()
    {
        Answer slow = answer(200, "{}");
        // Holds the screen in its Sending state long enough to check the texts, switch the
        // language twice and hide and show it before the answer comes.
        slow.delayMs = 300;
        peer->on("/api/request-code", slow);
        open();
        QCOMPARE(text("appBarTitle"), QStringLiteral("Quorvane"));
        QCOMPARE(text("heading"), QStringLiteral("Confirm your email"));
        QCOMPARE(text("sentTo"),
                 QStringLiteral("We sent a 6-digit code to office@example.com. Enter it below to continue."));
        QCOMPARE(text("sendingText"), QStringLiteral("Sending code..."));
        QVERIFY(!code());
        QVERIFY(!visible<QPushButton>(root.get(), QStringLiteral("verify")));
        root->setLanguage(QStringLiteral("el"));
        QCOMPARE(text("sendingText"), QStringLiteral("Αποστολή κωδικού..."));
        root->setLanguage(QStringLiteral("en"));
        // A request tied to showing the screen would be sent a second time here, and the list of
        // targets below would have two entries.
        screen->hide();
        screen->show();
        waitReady();
        QCOMPARE(text("errorText"), QString());
        QCOMPARE(text("infoText"), QString());
        QCOMPARE(targets(), QList<QByteArray>{"/api/request-code"});
        QCOMPARE(peer->requests().first().body, QByteArray(R"({"email":"office@example.com"})"));
    }

    void codeRule_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("valid");
        QTest::newRow("six digits") << QStringLiteral("123456") << true;
        // Spaces around the code are ignored: these eight characters hold six digits and pass.
        QTest::newRow("six digits with spaces around") << QStringLiteral(" 123456 ") << true;
        QTest::newRow("five digits") << QStringLiteral("12345") << false;
        QTest::newRow("letter") << QStringLiteral("12345a") << false;
        // Six Arabic-Indic digits. A Unicode digit test such as QChar::isDigit() would accept
        // them, so the rule has to compare with '0' to '9'.
        QTest::newRow("digits that are not ASCII") << QStringLiteral("١٢٣٤٥٦") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void codeRule()
    {
        QFETCH(const QString, typed);
        QFETCH(const bool, valid);
        QCOMPARE(isValidVerificationCode(typed), valid);
    }

    // A failed verification offers its report for support; the code that was sent and that the
    // backend repeated stays hidden there, though the screen shows the backend's words as they came
    // and the person typed another code while the call ran.
    void failedCallOffersItsDetails()
    {
        Answer failed = answer(500, R"({"error":"code 482913 was already used"})");
        // Leaves time to put another code in the field while the call runs. Hiding must go by the
        // code that was sent, 482913, and not by the 771205 that stands in the field when the
        // answer arrives.
        failed.delayMs = 300;
        peer->on("/api/verify-code", failed);
        // The log so far belongs to the tests before.
        QFile::remove(logFolder() + QStringLiteral("/Quorvane.log"));
        open();
        waitReady();
        QVERIFY(!visible<QPushButton>(root.get(), QStringLiteral("copyDetails")));
        submit(QStringLiteral("482913"));
        code()->setText(QStringLiteral("771205"));
        QTRY_VERIFY(visible<QPushButton>(root.get(), QStringLiteral("copyDetails")));
        // The expected error has [hidden] where the backend repeated the code, and the last list
        // names the code itself, which must not turn up.
        const QStringList problems = testsupport::copyDetailsProblems(
            root.get(), logFolder(), QStringLiteral("Details copied to the clipboard"), QStringLiteral("backend call"),
            {QStringLiteral("Provisioning failed (HTTP 500): {\"error\":\"code [hidden] was already used\"}"),
             QStringLiteral("call: verify code"), QStringLiteral("Status: HTTP 500")},
            {QStringLiteral("482913")});
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    void invalidCodeIsNotSent()
    {
        open();
        waitReady();
        // The field takes six characters, so the seventh key press is dropped and "123456"
        // remains.
        QTest::keyClicks(code(), QStringLiteral("1234567"));
        QCOMPARE(code()->text(), QStringLiteral("123456"));
        // Five digits fail the code rule: the screen shows its own error under codeError, and the
        // code request from opening stays the only call.
        submit(QStringLiteral("12345"));
        QCOMPARE(text("codeError"), QStringLiteral("Enter the 6-digit code"));
        QCOMPARE(targets(), QList<QByteArray>{"/api/request-code"});
    }

    // The code goes with the PBX values; the answer picks the next screen, which takes this one's
    // place above the e-mail entry.
    void verificationLeadsOn_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("existing");
        QTest::newRow("new registration") << provisionBody << false;
        QTest::newRow("existing registration") << QByteArray(R"({"status":"existing","actionToken":"tok-1"})") << true;
    }

    void verificationLeadsOn()
    {
        QFETCH(const QByteArray, body);
        QFETCH(const bool, existing);
        Answer slow = answer(200, body);
        // Keeps the verification running while the disabled buttons and the second Enter are
        // checked.
        slow.delayMs = 200;
        peer->on("/api/verify-code", slow);
        open();
        waitReady();
        // Turns null when the navigator destroys the screen, which is how the test knows that the
        // next one has taken over.
        QPointer<VerifyEmailScreen> watched(screen);
        code()->setText(QStringLiteral("123456"));
        code()->setFocus();
        QTest::keyClick(code(), Qt::Key_Return);
        QVERIFY(!visible<QPushButton>(root.get(), QStringLiteral("verify"))->isEnabled());
        QVERIFY(!visible<QPushButton>(root.get(), QStringLiteral("resendCode"))->isEnabled());
        // A second Enter while the first verification runs sends nothing more.
        QTest::keyClick(code(), Qt::Key_Return);
        QTRY_VERIFY(!watched);
        // Index 0 is the code request from opening, so the verification is at index 1.
        QCOMPARE(peer->requests().at(1).body,
                 QByteArray(R"({"email":"office@example.com","code":"123456","pbx":{"pbxHost":"10.0.0.20",)"
                            R"("pbxUser":"support","pbxPort":21,"pbxAutorecordsPath":"ftp_media/mmc/autorecords",)"
                            R"("pbxModel":"S"}})"));
        // Just the first two targets are compared, because the installer may already have asked
        // the peer for its package.
        QCOMPARE(targets().mid(0, 2), (QList<QByteArray>{"/api/request-code", "/api/verify-code"}));
        QCOMPARE(targets().count("/api/verify-code"), 1);
        QVERIFY(root->navigator()->canPop());
        if (existing) {
            auto* next = qobject_cast<ExistingAccountScreen*>(root->navigator()->top());
            QVERIFY(next);
            QCOMPARE(next->email(), QStringLiteral("office@example.com"));
        } else {
            auto* next = qobject_cast<ProgressScreen*>(root->navigator()->top());
            QVERIFY(next);
            QCOMPARE(next->provision().routerHostname(), QStringLiteral("acme-server"));
        }
        // Back leads straight to home, which shows that the next screen replaced the code screen
        // instead of being stacked on it.
        root->navigator()->back();
        QCOMPARE(root->navigator()->top(), home);
    }

    void failedVerificationKeepsTheCode_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // A mistyped or expired code is the person's to mend: nothing for support to read.
        QTest::addColumn<bool>("forSupport");
        // For 401 the screen shows a fixed sentence and drops the body "oops"; for 500 the body
        // becomes part of the message.
        QTest::newRow("401") << QStringLiteral("en") << 401
                             << QStringLiteral("Incorrect or expired code. Please try again.") << false;
        QTest::newRow("409 in Greek") << QStringLiteral("el") << 409
                                      << QStringLiteral(
                                             "Αδιέξοδο: το backend δεν μπόρεσε να βρει μοναδικό όνομα χρήστη.")
                                      << true;
        QTest::newRow("500") << QStringLiteral("en") << 500 << QStringLiteral("Provisioning failed (HTTP 500): oops")
                             << true;
    }

    void failedVerificationKeepsTheCode()
    {
        QFETCH(const QString, language);
        QFETCH(const int, status);
        QFETCH(const QString, message);
        QFETCH(const bool, forSupport);
        // An earlier row may have written the log. With the folder gone, finding the file below
        // speaks for this row alone.
        QDir(logFolder()).removeRecursively();
        peer->on("/api/verify-code", answer(status, "oops", "text/plain"));
        open(language);
        waitReady();
        submit(QStringLiteral("654321"));
        QTRY_COMPARE(text("errorText"), message);
        // The offer to copy details and the log entry go together: the 401 row expects neither,
        // the 409 and 500 rows expect both.
        QCOMPARE(visible<QPushButton>(root.get(), QStringLiteral("copyDetails")) != nullptr, forSupport);
        QCOMPARE(QFileInfo::exists(logFolder() + QStringLiteral("/Quorvane.log")), forSupport);
        // The typed code stays and the button is enabled again, so the person can correct a digit
        // or simply retry.
        QCOMPARE(code()->text(), QStringLiteral("654321"));
        QVERIFY(visible<QPushButton>(root.get(), QStringLiteral("verify"))->isEnabled());
        QCOMPARE(root->navigator()->top(), screen);
    }

    // A resend confirms itself; a failed one shows its error and leaves an earlier confirmation;
    // a submission clears both.
    void resend()
    {
        open();
        waitReady();
        testsupport::click(root.get(), QStringLiteral("resendCode"));
        QTRY_COMPARE(text("infoText"), QStringLiteral("A new code has been sent."));

        peer->on("/api/request-code", answer(503, "busy", "text/plain"));
        testsupport::click(root.get(), QStringLiteral("resendCode"));
        QTRY_COMPARE(text("errorText"), QStringLiteral("Provisioning failed (HTTP 503): busy"));
        QCOMPARE(text("infoText"), QStringLiteral("A new code has been sent."));

        peer->on("/api/verify-code", answer(401));
        submit(QStringLiteral("111111"));
        // Read straight after the click, without waiting: the confirmation goes when the code is
        // submitted, not when the 401 arrives.
        QCOMPARE(text("infoText"), QString());
        QTRY_COMPARE(text("errorText"), QStringLiteral("Incorrect or expired code. Please try again."));
        // One code request from opening and two from the resends, the failed one included, then
        // the verification.
        QCOMPARE(targets(), (QList<QByteArray>{"/api/request-code", "/api/request-code", "/api/request-code",
                                               "/api/verify-code"}));
    }

    void failedFirstRequestShowsTheField()
    {
        peer->on("/api/request-code", answer(500, "down", "text/plain"));
        open();
        QTRY_COMPARE(text("errorText"), QStringLiteral("Provisioning failed (HTTP 500): down"));
        // A failed first request must not lock the person out: the field is there all the same.
        QVERIFY(code());
        QCOMPARE(text("infoText"), QString());
    }

    // Back during a verification: the screen goes, its call is aborted, nothing touches it later.
    void backDuringVerification()
    {
        Answer silent;
        // The peer gives no answer, so the verification is still running when back() is called.
        silent.ending = Answer::Ending::silent;
        peer->on("/api/verify-code", silent);
        open();
        waitReady();
        QPointer<VerifyEmailScreen> watched(screen);
        submit(QStringLiteral("123456"));
        // Waits until the verification has reached the peer as the second request; going back
        // sooner could miss the case of a call under way.
        QTRY_COMPARE(peer->requests().size(), 2);
        root->navigator()->back();
        QTRY_VERIFY(!watched);
        QCOMPARE(root->navigator()->top(), home);
        QTRY_COMPARE(peer->openConnections(), 0);
    }
};

QTEST_MAIN(TestVerifyEmailScreen)
#include "tst_verify_email_screen.moc"
