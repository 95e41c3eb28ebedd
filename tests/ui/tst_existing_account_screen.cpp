/*
 * Runs the screen for an already registered e-mail address against a local HTTPS peer and checks
 * its two actions, showing the existing QR code and deleting the registration. A test sets the
 * peer's answer for a path, calls open to put the screen above a home screen, presses buttons and
 * polls for the outcome. The proof lies in the requests the peer recorded, the navigator's top
 * screen and the visible texts. The certificates are made once and serve every test, while peer
 * and window are new each time.
 */
#include "app/screens/deletion_complete_screen.h"
#include "app/screens/existing_account_screen.h"
#include "app/screens/home_screen.h"
#include "app/screens/qr_screen.h"
#include "peers/backend_peer.h"
#include "support_report_check.h"
#include "toolkit/confirm_dialog.h"
#include "toolkit/snack_bar.h"
#include "ui_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleHints>
#include <QTemporaryDir>

using namespace quorvane;
using namespace backendtest;
using testsupport::textOf;
using testsupport::visible;

namespace {

// Holds the registration's own values and no PBX data, so showExistingQr can tell which arguments
// came from the backend and which from the screen.
const QByteArray qrBody =
    R"({"tenant":"acme","loginServer":"https://vpn.example","mobileAuthKey":"tskey-m","expiresAt":"2027-01-31T12:00:00Z"})";

} // namespace

class TestExistingAccountScreen final : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Made in initTestCase, before the first init needs it to listen; open trusts its CA.
    std::optional<TestPki> pki;
    // New for each test, so its list of requests starts empty and can be compared as a whole.
    std::unique_ptr<BackendPeer> peer;
    std::unique_ptr<testsupport::TestRoot> root;
    // A plain pointer used to compare with the navigator's top. It is not cleared when the screen
    // is destroyed, so it must not be followed after the screens have been replaced.
    HomeScreen* home = nullptr;
    // Turns null when the screen is destroyed, which the tests poll for to see that it has really
    // gone.
    QPointer<ExistingAccountScreen> screen;

    // Builds the stack home, then this screen, so Back has somewhere to go. The peer's answers
    // have to be set before a button is pressed. Without a user the port and path are left out
    // too, so the three FTP values come together or not at all.
    void open(std::optional<QString> user = QStringLiteral("support"))
    {
        AppServices services;
        services.backend.baseUrl = peer->baseUrl();
        services.backend.tlsConfiguration = trusting(pki->ca);
        // Longer than the 200 and 300 ms delays used below, so a slow answer still arrives as an
        // answer and not as a timeout.
        services.backend.timeout = std::chrono::seconds(5);
        services.supportLogFolder = logFolder();
        const std::optional<int> port = user ? std::optional(21) : std::nullopt;
        const std::optional<QString> path =
            user ? std::optional(QStringLiteral("ftp_media/mmc/autorecords")) : std::nullopt;
        root = std::make_unique<testsupport::TestRoot>();
        const PbxScanOutcome pbx{PbxSelection{QStringLiteral("10.0.0.20"), user, port, path, std::nullopt},
                                 std::nullopt};
        home = new HomeScreen(services, pbx, QStringLiteral("S"));
        root->navigator()->push(home);
        screen = new ExistingAccountScreen(services, QStringLiteral("office@example.com"), QStringLiteral("tok-1"), pbx,
                                           QStringLiteral("S"));
        root->navigator()->push(screen);
        root->show();
        // The double click in pressedTwiceAsksOnce goes through the native window, which has to be
        // on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
    }
    // A label that is missing or hidden reads as an empty string, so QTRY_COMPARE can poll for a
    // text before its label exists.
    QString text(const char* name)
    {
        auto* label = visible<QLabel>(root.get(), QLatin1String(name));
        return label ? textOf(label) : QString();
    }
    // Paths in the order the peer lists its requests. Tests compare the whole list, so an extra
    // call fails them just as a missing one does.
    QList<QByteArray> targets() const
    {
        QList<QByteArray> list;
        for (const RecordedRequest& request : peer->requests())
            list << request.target;
        return list;
    }
    // Null while no dialog exists, which is how the tests see that it has closed.
    toolkit::ConfirmDialog* dialog() { return root->findChild<toolkit::ConfirmDialog*>(); }
    // Lies in the directory shared by the whole run, so the log grows from test to test.
    QString logFolder() const { return dir.filePath(QStringLiteral("logs")); }
    // True when both buttons are visible; a negated call is already satisfied with one of them
    // hidden.
    bool buttonsShown()
    {
        return visible<QPushButton>(root.get(), QStringLiteral("showExistingQr")) &&
               visible<QPushButton>(root.get(), QStringLiteral("deleteRegistration"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        pki = makeTestPki(dir.path(), QStringLiteral("Quorvane Test CA"), {QStringLiteral("IP:127.0.0.1")}, &why);
        // A failure here makes Qt Test skip all the test functions, so the later uses of pki can
        // rely on its value.
        QVERIFY2(pki, qPrintable(why));
    }

    void init()
    {
        peer = std::make_unique<BackendPeer>();
        // listen returns the error as text, and an empty string means it is listening.
        QCOMPARE(peer->listen(*pki), QString());
    }

    void cleanup()
    {
        // The window goes first, so the client side is gone before the server it talks to.
        root.reset();
        peer.reset();
    }

    // The indicator at once, then the QR code as the only screen, without the connected-as line's
    // host name and with the PBX values this screen was given.
    void showExistingQr()
    {
        Answer slow = answer(200, qrBody);
        // Keeps the call open while the indicator and the hidden buttons are checked straight
        // after the click, without polling.
        slow.delayMs = 300;
        peer->on("/api/existing-qr", slow);
        open();
        QCOMPARE(text("appBarTitle"), QStringLiteral("Quorvane"));
        QCOMPARE(text("heading"), QStringLiteral("This email is already registered"));
        QCOMPARE(text("explanation"), QStringLiteral("You already have a Quorvane registration for office@example.com. "
                                                     "What would you like to do?"));
        testsupport::click(root.get(), QStringLiteral("showExistingQr"));
        QVERIFY(testsupport::isVisibleNamed(root.get(), QStringLiteral("busy")));
        QVERIFY(!buttonsShown());
        // The screen is destroyed and not just covered; together with canPop being false this
        // shows that the home screen below was replaced too.
        QTRY_VERIFY(!screen);
        auto* qr = qobject_cast<QrScreen*>(root->navigator()->top());
        QVERIFY(qr);
        QVERIFY(!root->navigator()->canPop());
        // The first four values come from qrBody. The empty one is the router's host name, which
        // the backend did not send. The last five are the PBX values and the model that open
        // passed in.
        QCOMPARE(qr->args(),
                 (QrScreenArgs{QStringLiteral("acme"), QStringLiteral("https://vpn.example"), QStringLiteral("tskey-m"),
                               QDateTime(QDate(2027, 1, 31), QTime(12, 0), Qt::UTC), std::nullopt,
                               QStringLiteral("10.0.0.20"), QStringLiteral("support"), 21,
                               QStringLiteral("ftp_media/mmc/autorecords"), QStringLiteral("S")}));
        QCOMPARE(targets(), QList<QByteArray>{"/api/existing-qr"});
        // Compared byte for byte, so the order of the JSON keys counts as well.
        QCOMPARE(peer->requests().first().body, QByteArray(R"({"email":"office@example.com","actionToken":"tok-1"})"));
    }

    // A double click, or Enter pressed twice, on "Show existing QR code" asks once.
    void pressedTwiceAsksOnce_data()
    {
        // Each row sends the two presses in a different way; the expected single request is the
        // same.
        QTest::addColumn<bool>("keyboard");
        QTest::newRow("double click") << false;
        QTest::newRow("Enter twice") << true;
    }

    void pressedTwiceAsksOnce()
    {
        QFETCH(const bool, keyboard);
        Answer slow = answer(200, qrBody);
        slow.delayMs = 300;
        peer->on("/api/existing-qr", slow);
        open();
        // The screen has been up longer than a double click.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
        auto* button = visible<QPushButton>(root.get(), QStringLiteral("showExistingQr"));
        if (keyboard) {
            // The button has the focus without any Tab, so Enter works as soon as the screen is
            // up.
            QCOMPARE(QApplication::focusWidget(), button);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            // The focus is looked up again because the first press may have moved it; the second
            // key goes where a real one would.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        } else {
            // Sent to the window and not to the button, so Qt works out what lies under the
            // pointer for each press, as with a real mouse. That is why the button's centre is
            // mapped to window coordinates.
            QTest::mouseDClick(root->windowHandle(), Qt::LeftButton, {},
                               button->mapTo(root.get(), button->rect().center()));
        }
        QTRY_VERIFY(qobject_cast<QrScreen*>(root->navigator()->top()));
        // Gives a second request time to reach the peer before the list is compared.
        QTest::qWait(100);
        QCOMPARE(targets(), QList<QByteArray>{"/api/existing-qr"});
    }

    // Cancel, Escape and a click beside the dialog all mean no: nothing is called and the screen,
    // with its earlier error line, stays as it was.
    void sayingNo_data()
    {
        QTest::addColumn<int>("way");
        // The numbers pick the branch in sayingNo: 0 presses Cancel, 1 sends Escape and any other
        // value clicks beside the box.
        QTest::newRow("Cancel") << 0;
        QTest::newRow("Escape") << 1;
        QTest::newRow("click outside") << 2;
    }

    void sayingNo()
    {
        QFETCH(const int, way);
        // Fails the first call on purpose, so there is an error line that saying no must leave
        // alone.
        peer->on("/api/existing-qr", answer(500, "down", "text/plain"));
        open();
        testsupport::click(root.get(), QStringLiteral("showExistingQr"));
        QTRY_COMPARE(text("errorText"), QStringLiteral("Provisioning failed (HTTP 500): down"));

        testsupport::click(root.get(), QStringLiteral("deleteRegistration"));
        QVERIFY(dialog());
        QCOMPARE(text("dialogTitle"), QStringLiteral("Delete registration?"));
        // A second press while it is open opens no second dialog.
        visible<QPushButton>(root.get(), QStringLiteral("deleteRegistration"))->click();
        // click() acts on the button itself, whatever lies over it, so an open dialog does not
        // stop this press and the screen has to ignore it.
        QCOMPARE(root->findChildren<toolkit::ConfirmDialog*>().size(), 1);
        // The point (5, 5) is in the dialog widget's own coordinates, near its corner and away
        // from the box with the buttons.
        if (way == 0)
            testsupport::click(root.get(), QStringLiteral("dialogCancel"));
        else if (way == 1)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else
            QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY(!dialog());
        QTest::qWait(100);
        // The one entry is the failed call from the start; /api/destroy was not asked.
        QCOMPARE(targets(), QList<QByteArray>{"/api/existing-qr"});
        QCOMPARE(root->navigator()->top(), screen.data());
        QCOMPARE(text("errorText"), QStringLiteral("Provisioning failed (HTTP 500): down"));
        QVERIFY(buttonsShown());
    }

    // A 401 brings the buttons back with the session sentence; pressing again clears it before
    // the new call; the keyboard alone confirms.
    void failedDeletionThenRetry()
    {
        Answer expired = answer(401);
        // Leaves time for the poll below to see the busy indicator before the 401 ends the call.
        expired.delayMs = 200;
        peer->on("/api/destroy", expired);
        open();
        testsupport::click(root.get(), QStringLiteral("deleteRegistration"));
        testsupport::click(root.get(), QStringLiteral("dialogConfirm"));
        QTRY_VERIFY(testsupport::isVisibleNamed(root.get(), QStringLiteral("busy")));
        QTRY_COMPARE(text("errorText"),
                     QStringLiteral("Your session has expired. Please close and reopen the app to try again."));
        QVERIFY(buttonsShown());

        testsupport::click(root.get(), QStringLiteral("deleteRegistration"));
        // The focus starts on Cancel, so an Enter pressed too quickly deletes nothing.
        QCOMPARE(QApplication::focusWidget(), visible<QPushButton>(root.get(), QStringLiteral("dialogCancel")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), visible<QPushButton>(root.get(), QStringLiteral("dialogConfirm")));
        // Tab goes from Cancel to Confirm and round to Cancel again, never out to the screen
        // behind. One Backtab from there lands on Confirm, so the Return that follows confirms.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), visible<QPushButton>(root.get(), QStringLiteral("dialogCancel")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY(testsupport::isVisibleNamed(root.get(), QStringLiteral("busy")));
        // The old error is cleared when the new call starts, not when it ends, so it must be gone
        // while the indicator still shows.
        QCOMPARE(screen->state().error, std::nullopt);
        QTRY_VERIFY(buttonsShown());
        // One entry for each confirmed dialog.
        QCOMPARE(targets(), (QList<QByteArray>{"/api/destroy", "/api/destroy"}));
    }

    // A failed call offers its report for support; the action token that the backend repeated stays
    // hidden there.
    void failedCallOffersItsDetails()
    {
        // Repeats tok-1, the action token that open gives the screen, inside the error text.
        peer->on("/api/existing-qr", answer(502, R"({"error":"upstream refused the token tok-1"})"));
        // The log so far belongs to the tests before.
        QFile::remove(logFolder() + QStringLiteral("/Quorvane.log"));
        open();
        // There is nothing to report before a call has failed, so the button is not offered yet.
        QVERIFY(!visible<QPushButton>(root.get(), QStringLiteral("copyDetails")));
        testsupport::click(root.get(), QStringLiteral("showExistingQr"));
        QTRY_VERIFY(visible<QPushButton>(root.get(), QStringLiteral("copyDetails")));
        // The expected text has [hidden] where the answer had tok-1, while the rest of the
        // backend's words stay readable. The helper returns what it found wrong, so an empty list
        // passes.
        const QStringList problems = testsupport::copyDetailsProblems(
            root.get(), logFolder(), QStringLiteral("Details copied to the clipboard"), QStringLiteral("backend call"),
            {QStringLiteral(
                 "ApiException(ApiErrorType.httpError, 502, {\"error\":\"upstream refused the token [hidden]\"})"),
             QStringLiteral("call: show existing QR code"), QStringLiteral("Status: HTTP 502")},
            {QStringLiteral("tok-1")});
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    // Deleted: the completion screen alone, then OK gives a fresh e-mail entry with the same PBX.
    void deletionAndStartAgain()
    {
        peer->on("/api/destroy", answer(200, "{}"));
        open();
        testsupport::click(root.get(), QStringLiteral("deleteRegistration"));
        testsupport::click(root.get(), QStringLiteral("dialogConfirm"));
        QTRY_VERIFY(qobject_cast<DeletionCompleteScreen*>(root->navigator()->top()));
        // The screens of the deleted registration are gone, so there is no way back to them.
        QVERIFY(!root->navigator()->canPop());
        QCOMPARE(text("heading"), QStringLiteral("Registration deleted"));
        QCOMPARE(text("message"), QStringLiteral("Your Quorvane account and all connected devices have been removed. "
                                                 "A confirmation email has been sent to office@example.com."));
        // The screen has to follow a change of language while it is shown, and at once, since the
        // next line does not poll.
        root->setLanguage(QStringLiteral("el"));
        QCOMPARE(text("heading"), QStringLiteral("Η καταχώρηση διαγράφηκε"));
        testsupport::click(root.get(), QStringLiteral("ok"));
        auto* fresh = qobject_cast<HomeScreen*>(root->navigator()->top());
        QVERIFY(fresh);
        QVERIFY(!root->navigator()->canPop());
        // These are the values open put into the PBX outcome; they have passed through the
        // completion screen to reach the new home screen.
        QCOMPARE(fresh->host(), QStringLiteral("10.0.0.20"));
        QCOMPARE(fresh->user(), QStringLiteral("support"));
        QCOMPARE(fresh->port(), 21);
        QCOMPARE(fresh->autorecordsPath(), QStringLiteral("ftp_media/mmc/autorecords"));
        QCOMPARE(fresh->model(), QStringLiteral("S"));
        QVERIFY(visible<QLineEdit>(root.get(), QString())->text().isEmpty());
    }

    // Back while a call runs: the call is aborted and its outcome touches nothing.
    void backDuringCall()
    {
        Answer silent;
        // The peer takes the request and never answers, so the call is still running when Back is
        // pressed.
        silent.ending = Answer::Ending::silent;
        peer->on("/api/existing-qr", silent);
        open();
        testsupport::click(root.get(), QStringLiteral("showExistingQr"));
        // Going back earlier could end the call before it reached the peer, and then nothing would
        // have been aborted.
        QTRY_COMPARE(peer->requests().size(), 1);
        root->navigator()->back();
        QTRY_VERIFY(!screen);
        QCOMPARE(root->navigator()->top(), home);
        // The closed connection shows that the call itself was ended, not just that its result was
        // ignored.
        QTRY_COMPARE(peer->openConnections(), 0);
    }
};

QTEST_MAIN(TestExistingAccountScreen)
#include "tst_existing_account_screen.moc"
