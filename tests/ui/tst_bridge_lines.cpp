#include "app/l10n/app_localizations.h"
#include "app/screens/bridge_lines_view.h"
#include "app/screens/qr_screen.h"
#include "app/services/vpn_client.h"
#include "peers/bridge_stand_ins.h"
#include "ui_support.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

using namespace quorvane;
using namespace bridgetest;
using testsupport::visible;

namespace {

// No test here compares these values; they fill the constructor's arguments while the lines come
// from the findings and the tools.
QrScreenArgs qrArgs()
{
    QrScreenArgs args;
    args.tenant = QStringLiteral("acme");
    args.server = QStringLiteral("https://vpn.example");
    args.authkey = QStringLiteral("tskey-auth-mobile");
    args.expiresAt = QDateTime(QDate(2027, 3, 5), QTime(14, 30), Qt::UTC);
    args.routerHostname = QStringLiteral("acme-server");
    return args;
}

// What the step after the route sync handed on: the route not live yet.
BridgeFindings pending(const Tools& tools, const QString& route = office)
{
    BridgeFindings findings;
    // The route is stored twice, in the target and in the line below, and both take the same
    // argument so that the question asked and the sentence shown name one network.
    findings.target = BridgeTarget{tools.path(QStringLiteral("client")), route, std::nullopt, std::nullopt};
    // needsPerson is the state that the rechecks start from; anUntoldRouteIsAskedAgain overwrites
    // it with unknown.
    findings.route.route = bridgecheck::makeLine(BridgeLineKind::route, BridgeLineState::needsPerson);
    findings.route.route.route = route;
    return findings;
}

} // namespace

// Members are destroyed in reverse order of declaration, which would take tools before root, so
// cleanup resets them by hand in the other order.
class TestBridgeLines final : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestRoot> root;
    // Made anew for each test; the findings and options passed to the screen hold paths into it.
    std::unique_ptr<Tools> tools;
    // The host's elevated shell: the prompts it was given, and the command run as this user.
    QStringList prompts;
    // When empty, hostCall really runs the command. When set, the call returns this answer and no
    // command starts, as after a cancelled password dialog.
    std::optional<toolkit::MethodResult> hostAnswer;

    BridgeCheckOptions options()
    {
        BridgeCheckOptions o = tools->options();
        o.recheckInterval = 50ms;
        o.recheckLimit = 10s;
        // A coroutine lambda keeps its captures in the closure, not in the coroutine's frame, so
        // the stored hostCall has to stay alive until a running call has finished. The parameters
        // are taken by value, which puts them in the frame and keeps arguments valid after the
        // co_await.
        o.hostCall = [this](QString, QString, QCborValue arguments) -> QCoro::Task<toolkit::MethodResult> {
            // Noted before the answer is chosen, so a cancelled request counts as a prompt too.
            prompts << arguments[QStringLiteral("prompt")].toString();
            if (hostAnswer)
                co_return *hostAnswer;
            auto running =
                vpnclient::runTool(QStringLiteral("/bin/sh"),
                                   {QStringLiteral("-c"), arguments[QStringLiteral("command")].toString()}, 10s);
            const vpnclient::ToolResult ran = co_await running;
            // A non-zero exit becomes an error with the code shell_failed, for example "exit 1",
            // the same code the cancelled answer uses.
            co_return ran.exitCode == 0 ? toolkit::MethodResult::success(ran.standardOutput)
                                        : toolkit::MethodResult::error(QStringLiteral("shell_failed"),
                                                                       QStringLiteral("exit %1").arg(ran.exitCode));
        };
        return o;
    }
    // Returns as soon as the window is shown, without waiting for the checks, so callers have to
    // poll for the lines. The language is fixed before the screen is built, so the first sentences
    // are already in it.
    QrScreen* open(const BridgeFindings& findings, BridgeCheckOptions o, const QString& language = QStringLiteral("en"))
    {
        root = std::make_unique<testsupport::TestRoot>(language);
        auto* screen = new QrScreen(qrArgs(), findings, std::move(o), root->navigator());
        root->navigator()->replaceAll(screen);
        root->show();
        return screen;
    }
    // Each line as a screen reader reads it, in order.
    QStringList lineNames() const
    {
        // The tests address lines by index, so this depends on findChildren giving them in the
        // order they have in the widget tree. Hidden lines are left out, which keeps the indexes
        // equal to what a user meets.
        QStringList names;
        for (QWidget* line : root->findChildren<QWidget*>(QStringLiteral("bridgeLine")))
            if (line->isVisibleTo(root.get()))
                names << line->accessibleName();
        return names;
    }
    // Looks for the text anywhere in the name, because a state such as "Done: " stands before the
    // sentence. The first match wins. With no match the result is empty, so a startsWith on it is
    // false and a QTRY_VERIFY keeps polling.
    QString lineStartingWith(const QString& start) const
    {
        for (const QString& name : lineNames())
            if (name.contains(start))
                return name;
        return QString();
    }
    // The action buttons share one object name, so the English text tells them apart. A null
    // result means that the action is not offered, which several tests check for.
    QPushButton* keepAwakeButton() const
    {
        for (auto* button : root->findChildren<QPushButton*>(QStringLiteral("bridgeAction")))
            if (button->isVisibleTo(root.get()) && button->text() == QStringLiteral("Keep this Mac awake"))
                return button;
        return nullptr;
    }

private Q_SLOTS:
    void init()
    {
        // existingRegistrationShowsNoLines needs a start without an asks file, and the ask counts
        // must not carry over from the test before.
        tools = std::make_unique<Tools>();
        prompts.clear();
        hostAnswer.reset();
    }
    void cleanup()
    {
        root.reset();
        tools.reset();
    }

    void linesSayWhatTheyAreAndTheRouteTurnsDoneByItself()
    {
        // The other tests write 1 here; the larger value keeps the route pending long enough to
        // compare the first sentences before it turns done.
        tools->set(QStringLiteral("approve-at"), QStringLiteral("3\n"));
        open(pending(*tools), options());
        // The checks run as processes, so the lines arrive later. Six is the count for an office
        // network outside the common home ranges; lineTextsInBothLanguages gets a seventh.
        QTRY_COMPARE(lineNames().size(), 6);
        const QStringList names = lineNames();
        QCOMPARE(names.at(0), QStringLiteral("Needs attention: The route 10.77.0.0/24 is not approved yet: the phone "
                                             "will connect but not reach the PBX. Quorvane checks again every few "
                                             "seconds."));
        QCOMPARE(names.at(1),
                 QStringLiteral("Needs attention: This Mac goes to sleep after 10 minutes without use; the "
                                "phone then cannot reach the PBX. Keep this Mac awake sets it never to "
                                "sleep while it is plugged in (the display still turns off)."));
        QCOMPARE(names.mid(2), (QStringList{
                                   QStringLiteral("Done: This Mac runs on mains power."),
                                   QStringLiteral("Done: Stay logged in on this Mac: locking the screen is fine, "
                                                  "logging out stops the connection."),
                                   QStringLiteral("Done: The connection's key does not expire."),
                                   QStringLiteral("Done: Quorvane can be closed now; the connection does not need it."),
                               }));
        QVERIFY(keepAwakeButton());
        // No press: the screen asks again until the client says the route is live, then stops.
        QTRY_COMPARE(lineNames().value(0),
                     QStringLiteral("Done: The route to the office network 10.77.0.0/24 is live."));
        // The count is taken once the route is live. The 300 ms wait spans six intervals of 50 ms,
        // so a recheck that was still running would raise it.
        const int asks = tools->asks();
        QTest::qWait(300);
        QCOMPARE(tools->asks(), asks);

        // Every line is reached with Tab, the action's button after its line.
        QList<QWidget*> lines = root->findChildren<QWidget*>(QStringLiteral("bridgeLine"));
        lines.front()->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(lines.front()->hasFocus());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), lines.at(1));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), keepAwakeButton());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), lines.at(2));
        QCOMPARE(QAccessible::queryAccessibleInterface(lines.at(2))->role(), QAccessible::ListItem);
    }

    // A route the client did not tell during the progress screen's wait is asked about again too.
    void anUntoldRouteIsAskedAgain()
    {
        tools->set(QStringLiteral("approve-at"), QStringLiteral("1\n"));
        BridgeFindings findings = pending(*tools);
        // Here the earlier step got no answer instead of a "not approved", and the rechecks have
        // to start from this state as well.
        findings.route.route.state = BridgeLineState::unknown;
        open(findings, options());
        QTRY_COMPARE(lineNames().value(0),
                     QStringLiteral("Done: The route to the office network 10.77.0.0/24 is live."));
    }

    void keepAwakeRunsOnceAndReadsTheMacBack()
    {
        tools->set(QStringLiteral("approve-at"), QStringLiteral("1\n"));
        open(pending(*tools), options());
        QTRY_VERIFY(keepAwakeButton());
        // Pressed twice, Enter once more: one password dialog.
        QPushButton* button = keepAwakeButton();
        // Both clicks are sent before any result is awaited, so the second falls into the running
        // call.
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(lineStartingWith(QStringLiteral("This Mac does not go to sleep")).startsWith(u"Done: "));
        // Comparing the whole list checks the count along with the wording: a second call would
        // have added an entry.
        QCOMPARE(prompts, QStringList{QStringLiteral(
                              "Quorvane wants to set this Mac never to sleep while it is plugged in, and to start "
                              "again after a power cut.")});
        const QString uid = QString::number(::getuid());
        // Each log line starts with the caller's user id, here the test's own because the lambda
        // runs the command without elevation. The flag -c sets the value for mains power and -a
        // for all power sources. One pair of lines means the command ran once.
        QCOMPARE(tools->read(QStringLiteral("pmset.log")),
                 uid + QStringLiteral(" -c sleep 0\n") + uid + QStringLiteral(" -a autorestart 1\n"));
        // With the setting in place there is nothing left to do, so the button goes.
        QVERIFY(!keepAwakeButton());
    }

    void keepAwakeCancelledSaysSoAndCanBeTriedAgain()
    {
        tools->set(QStringLiteral("approve-at"), QStringLiteral("1\n"));
        // With an answer set the command never starts, which is why pmset.log must be missing
        // below.
        hostAnswer = toolkit::MethodResult::error(QStringLiteral("shell_failed"), QStringLiteral("User canceled."));
        open(pending(*tools), options());
        QTRY_VERIFY(keepAwakeButton());
        QTest::mouseClick(keepAwakeButton(), Qt::LeftButton);
        QTRY_VERIFY(visible<QLabel>(root.get(), QStringLiteral("bridgeFailure")));
        QCOMPARE(testsupport::textOf(visible<QLabel>(root.get(), QStringLiteral("bridgeFailure"))),
                 QStringLiteral("This Mac could not be kept awake: pmset failed: User canceled."));
        QVERIFY(lineStartingWith(QStringLiteral("This Mac goes to sleep")).startsWith(u"Needs attention: "));
        // The reason is also part of the line's accessible name, so a screen reader user hears it
        // without finding the failure label.
        QVERIFY(lineStartingWith(QStringLiteral("This Mac goes to sleep")).endsWith(QStringLiteral("User canceled.")));
        QVERIFY(!QFile::exists(tools->path(QStringLiteral("pmset.log"))));
        // Again, and the person gives the password this time.
        hostAnswer.reset();
        // A click on a disabled button does nothing, so wait until it is both back and enabled.
        QTRY_VERIFY(keepAwakeButton() && keepAwakeButton()->isEnabled());
        QTest::mouseClick(keepAwakeButton(), Qt::LeftButton);
        QTRY_VERIFY(lineStartingWith(QStringLiteral("This Mac does not go to sleep")).startsWith(u"Done: "));
        QVERIFY(!visible<QLabel>(root.get(), QStringLiteral("bridgeFailure")));
        // One prompt from the cancelled try and one from the second.
        QCOMPARE(prompts.size(), 2);
    }

    void toolsThatHangLeaveTheScreenResponsive_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("hang") << QStringLiteral(".hang");
        QTest::newRow("flood") << QStringLiteral(".flood");
    }
    void toolsThatHangLeaveTheScreenResponsive()
    {
        QFETCH(QString, suffix);
        // Builds names such as "client.hang" or "pmset.flood", so all three tools misbehave in the
        // same way within one row.
        for (const char* tool : {"client", "pmset", "fdesetup"})
            tools->set(QLatin1String(tool) + suffix, QStringLiteral("1\n"));
        BridgeCheckOptions o = options();
        // One second for each tool: asked one after another, three hanging tools would take about
        // 3000 ms, so the limit of 3000 ms below needs the waits to overlap.
        o.toolTimeout = 1s;
        o.clientCallTimeout = 1s;
        QElapsedTimer timer;
        timer.start();
        QrScreen* screen = open(pending(*tools), o);
        // The event loop keeps turning while the tools are asked: the longest gap between ticks.
        qint64 longest = 0;
        QElapsedTimer tick;
        tick.start();
        QTimer ticker;
        // restart returns the time since the previous tick, so longest ends as the widest gap.
        // With a tick due every 10 ms, a gap of 250 ms means something blocked the event loop. The
        // ticker is declared after the values it captures by reference and so is destroyed before
        // them.
        connect(&ticker, &QTimer::timeout, this, [&] { longest = std::max(longest, tick.restart()); });
        ticker.start(10);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->state().checking && lineNames().size() == 6, 5000);
        ticker.stop();
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY2(longest < 250, qPrintable(QStringLiteral("longest stall %1 ms").arg(longest)));
        const QStringList names = lineNames();
        // Of the six lines this covers indexes 1 to 4, which rest on a tool's answer. Index 0 is
        // the route, and the last line needs no tool and stays done.
        for (qsizetype i = 1; i < names.size() - 1; ++i)
            QVERIFY2(names.at(i).startsWith(u"Could not be checked: "), qPrintable(names.at(i)));
        // Without a known sleep setting the action is not offered.
        QVERIFY(!keepAwakeButton());
        QVERIFY(names.last().startsWith(u"Done: "));
    }

    void afterTheRechecksCheckAgainAsks()
    {
        BridgeCheckOptions o = options();
        // With 50 ms between asks this allows about four rechecks. No approve-at is written yet,
        // so the route is still pending when they end.
        o.recheckLimit = 200ms;
        open(pending(*tools), o);
        QPushButton* again = nullptr;
        QTRY_VERIFY((again = [&]() -> QPushButton* {
            for (auto* button : root->findChildren<QPushButton*>(QStringLiteral("bridgeAction")))
                if (button->isVisibleTo(root.get()) && button->text() == QStringLiteral("Check again"))
                    return button;
            return nullptr;
        }()));
        QVERIFY(lineNames().value(0).endsWith(QStringLiteral("Press Check again in a few minutes.")));
        const int asks = tools->asks();
        QTest::qWait(200);
        QCOMPARE(tools->asks(), asks); // stopped asking by itself
        // Written after the asking has stopped, so the route can turn done only through the press
        // that follows.
        tools->set(QStringLiteral("approve-at"), QStringLiteral("1\n"));
        QTest::mouseClick(again, Qt::LeftButton);
        QTRY_COMPARE(lineNames().value(0),
                     QStringLiteral("Done: The route to the office network 10.77.0.0/24 is live."));
    }

    void lineTextsInBothLanguages()
    {
        // A laptop on battery with FileVault, a key that expires, an office on a home range.
        tools->set(QStringLiteral("approve-at"), QStringLiteral("1\n"));
        tools->set(QStringLiteral("custom"), laptopCustom);
        tools->set(QStringLiteral("batt"), laptopOnBattery);
        tools->set(QStringLiteral("fdesetup.out"), QStringLiteral("FileVault is On.\n"));
        // The second argument begins with a comma because it continues the JSON after the routes.
        // The year 2099 keeps the key valid, yet with an expiry to warn about.
        tools->set(QStringLiteral("status.live"),
                   statusJson(QStringLiteral("[\"192.168.1.0/24\"]"),
                              QStringLiteral(",\n    \"KeyExpiry\": \"2099-07-03T10:00:00Z\"")));
        open(pending(*tools, QStringLiteral("192.168.1.0/24")), options(), QStringLiteral("el"));
        // The seventh line is the warning about a home address range, at index 5.
        QTRY_COMPARE(lineNames().size(), 7);
        QTRY_VERIFY(lineNames().at(0).startsWith(QStringLiteral("Εντάξει: Η διαδρομή")));
        // Sleep on mains power and running on battery are judged apart: this line is done while
        // the next one needs attention.
        QCOMPARE(lineNames().at(1),
                 QStringLiteral("Εντάξει: Αυτός ο Mac δεν πέφτει σε αναστολή όσο είναι στην πρίζα."));
        QVERIFY(lineNames().at(2).startsWith(QStringLiteral("Χρειάζεται προσοχή: Αυτός ο Mac λειτουργεί με μπαταρία")));
        QVERIFY(lineNames().at(3).startsWith(QStringLiteral("Χρειάζεται προσοχή: Το FileVault είναι ενεργό")));
        QVERIFY(lineNames().at(4).startsWith(QStringLiteral("Χρειάζεται προσοχή: Το κλειδί της σύνδεσης λήγει στις ")));
        // The year alone is compared, since the rest of the date may be written differently by
        // language and time zone.
        QVERIFY2(lineNames().at(4).contains(QStringLiteral("2099")), qPrintable(lineNames().at(4)));
        QVERIFY(lineNames().at(5).contains(QStringLiteral("192.168.1.0/24")));
        QVERIFY(lineNames().at(5).contains(QStringLiteral("μόνο με δεδομένα κινητής")));
        // A new language redraws the lines.
        root->setLanguage(QStringLiteral("en"));
        // The screen is not opened again, so the same findings have to be put into words anew, at
        // the same indexes.
        QTRY_VERIFY(lineNames().at(2).startsWith(QStringLiteral("Needs attention: This Mac runs on battery")));
        QVERIFY(lineNames().at(4).startsWith(QStringLiteral("Needs attention: The connection's key expires on ")));
        QCOMPARE(lineNames().at(5),
                 QStringLiteral("Needs attention: The office network 192.168.1.0/24 uses the addresses many home "
                                "routers use too: a phone at home on such a Wi-Fi reaches the PBX over mobile data "
                                "only."));
    }

    void existingRegistrationShowsNoLines()
    {
        root = std::make_unique<testsupport::TestRoot>();
        // This constructor takes no findings and no check options, so there is nothing to list and
        // no tool to ask.
        root->navigator()->replaceAll(new QrScreen(qrArgs(), root->navigator()));
        root->show();
        // Something that must not appear cannot be polled for, so a fixed wait gives it the chance
        // to.
        QTest::qWait(50);
        QVERIFY(!visible<QWidget>(root.get(), QStringLiteral("bridgeLines")));
        QVERIFY(!QFile::exists(tools->path(QStringLiteral("asks"))));
    }
};

QTEST_MAIN(TestBridgeLines)
#include "tst_bridge_lines.moc"
