// The root, the device selection screen and the landing screen, driven as a person would.

#include "app/models/pbx_scan_outcome.h"
#include "app/quorvane_app.h"
#include "app/screens/device_selection_screen.h"
#include "app/screens/home_screen.h"
#include "app/screens/landing_screen.h"
#include "app/screens/pbx_scan_screen.h"
#include "toolkit/app_bar.h"
#include "toolkit/navigator.h"
#include "toolkit/widgets.h"
#include "ui_support.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>

using namespace quorvane;
using testsupport::visible;

// HomeScreenArgs is carried as a column of a test table further down, and Qt Test stores such
// cells through the meta type system. The macro has to stand at global scope with the qualified
// name, before the type is first used that way.
Q_DECLARE_METATYPE(quorvane::HomeScreenArgs)

namespace {

// Fixes what the app takes for the system's languages, so a test gives the same result on a
// machine set to another language. The lambda holds its own copy of the list and does not depend
// on the argument's lifetime.
AppServices servicesWithSystemLanguages(QStringList languages)
{
    AppServices services;
    services.preferredLanguages = [languages] { return languages; };
    return services;
}

QString heading(QWidget* screen)
{
    return testsupport::textOf(screen->findChild<QLabel*>(QStringLiteral("heading")));
}

// Fields not set here keep the defaults of HomeScreenArgs. Comparing a whole object with this one
// therefore also shows that no user, port or recordings path slipped in.
HomeScreenArgs modelOnly(const QString& model, std::optional<QString> host = {})
{
    HomeScreenArgs args;
    args.model = model;
    args.host = std::move(host);
    return args;
}

PbxSelection hostOnly(const QString& host)
{
    PbxSelection selection;
    selection.host = host;
    return selection;
}

// The entries of a scroll bar's own context menu, read while it is open and then closed.
QStringList scrollBarMenu(Qt::Orientation orientation, QWidget* parent)
{
    // The bar's context menu runs its own event loop inside sendEvent, which blocks until the menu
    // closes. The zero timer is queued beforehand so that it fires in that inner loop, while the
    // menu is the active popup. Both bar and texts outlive the lambda's use of them for the same
    // reason. If no menu came up, the list stays empty and the caller's comparison fails.
    QScrollBar bar(orientation, parent);
    QStringList texts;
    QTimer::singleShot(0, &bar, [&texts] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions())
                if (!action->isSeparator())
                    texts << action->text();
            // Closing the menu ends its inner loop; without this, sendEvent would not return and
            // the test would hang.
            menu->close();
        }
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), bar.mapToGlobal(QPoint(2, 2)));
    QCoreApplication::sendEvent(&bar, &event);
    return texts;
}

// Whether the TLS backend has been loaded into this process.
bool tlsLoaded()
{
    // Linux lists the files mapped into the process here, so a loaded plugin shows up by a part of
    // its file name, without calling any TLS function that might load it. Where the list cannot be
    // opened the answer is false.
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("opensslbackend");
}

// Picks a language without opening the menu on screen. The first screen is taken from the bottom
// of the stack, so this works while another screen covers it. The signal goes out before the entry
// is looked up, as in a real opening, so whatever the screen prepares then is in place. The entry
// is an action's object name and must exist, since the result is used unchecked.
void chooseLanguage(QuorvaneApp& app, const char* entry)
{
    auto* screen = qobject_cast<DeviceSelectionScreen*>(app.navigator()->screens().first());
    QMenu* menu = screen->languageMenu();
    Q_EMIT menu->aboutToShow();
    menu->findChild<QAction*>(QLatin1String(entry))->trigger();
}

} // namespace

// Qt Test runs the slots in the order they are declared, all in one process. A loaded library
// stays visible to later tests, so a test that opens the landing screen must not move ahead of the
// TLS one.
class TestAppShell final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // First, while nothing in this process has used TLS: the first screen needs none, so its start
    // and its memory leave the library alone; the landing screen, through which every way to TLS
    // passes, sets it up soon after it shows.
    void tlsWaitsForTheLandingScreen()
    {
        QVERIFY(!tlsLoaded());
        QuorvaneApp app(servicesWithSystemLanguages({QStringLiteral("en")}));
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        // Work put off until after the first frame gets a full second to happen; checking at once
        // would pass even if the first screen loaded the library a moment later.
        QTest::qWait(1000);
        QVERIFY2(!tlsLoaded(), "the first screen loaded the TLS library");
        QTest::mouseClick(visible<toolkit::Card>(&app, QStringLiteral("modelS")), Qt::LeftButton);
        QVERIFY(qobject_cast<LandingScreen*>(app.navigator()->top()));
        QTRY_VERIFY_WITH_TIMEOUT(tlsLoaded(), 5000);
    }

    void firstScreenFollowsTheSystemLanguage()
    {
        // Neither language tag is a plain match: fr-FR has no texts of its own and ends in Greek,
        // while en-US is taken as English despite its region.
        QuorvaneApp french(servicesWithSystemLanguages({QStringLiteral("fr-FR")}));
        QCOMPARE(heading(french.navigator()->top()), QStringLiteral("Επιλέξτε το μοντέλο PBX ή καταγραφικού σας"));
        QuorvaneApp english(servicesWithSystemLanguages({QStringLiteral("en-US")}));
        QCOMPARE(heading(english.navigator()->top()), QStringLiteral("Select your PBX or recorder model"));
        // This app is never shown, so isVisible() would be false for everything. isVisibleTo()
        // asks whether the button would appear once its screen does; the bottom screen has nothing
        // to go back to.
        QVERIFY(!english.navigator()->top()->appBar()->backButton()->isVisibleTo(english.navigator()->top()));
    }

    void menuChoiceRedrawsTheWholeStackAndSystemReturns()
    {
        QuorvaneApp app(servicesWithSystemLanguages({QStringLiteral("fr")}));
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        QTest::mouseClick(visible<toolkit::Card>(&app, QStringLiteral("modelS")), Qt::LeftButton);
        auto* landing = qobject_cast<LandingScreen*>(app.navigator()->top());
        QVERIFY(landing);
        QCOMPARE(testsupport::textOf(landing->findChild<QLabel*>(QStringLiteral("question"))),
                 QStringLiteral("Τι θα θέλατε να κάνετε;"));

        // The landing pointer taken before the change is read again after it. Its new text shows
        // that the same widget was redrawn in place, and the stack size of two below shows that no
        // screen was added or dropped.
        chooseLanguage(app, "languageEnglish");
        QCOMPARE(app.localeChoice(), std::optional<QString>(QStringLiteral("en")));
        // Both screens on the stack changed at once, the one underneath included.
        QCOMPARE(testsupport::textOf(landing->findChild<QLabel*>(QStringLiteral("question"))),
                 QStringLiteral("What would you like to do?"));
        QCOMPARE(heading(app.navigator()->screens().first()), QStringLiteral("Select your PBX or recorder model"));
        QCOMPARE(app.navigator()->screens().size(), 2);

        // The explicit choice is the current entry when the menu opens again.
        auto* first = qobject_cast<DeviceSelectionScreen*>(app.navigator()->screens().first());
        Q_EMIT first->languageMenu()->aboutToShow();
        QCOMPARE(first->languageMenu()->activeAction()->objectName(), QStringLiteral("languageEnglish"));
        QVERIFY(first->languageMenu()->findChild<QAction*>(QStringLiteral("languageEnglish"))->isChecked());
        QCOMPARE(first->findChild<QToolButton*>(QStringLiteral("languageButton"))->toolTip(),
                 QStringLiteral("Language"));

        chooseLanguage(app, "languageSystem");
        // Following the system is stored as no choice at all, which differs from choosing Greek
        // even though both show Greek texts here, because the system language is French.
        QCOMPARE(app.localeChoice(), std::nullopt);
        QCOMPARE(heading(first), QStringLiteral("Επιλέξτε το μοντέλο PBX ή καταγραφικού σας"));
        Q_EMIT first->languageMenu()->aboutToShow();
        // With no explicit choice nothing is current or ticked, neither the system entry nor the
        // Greek one whose language is on display.
        QCOMPARE(first->languageMenu()->activeAction(), nullptr);
        const auto entries = first->languageMenu()->actions();
        QCOMPARE(entries.at(0)->text(), QStringLiteral("Σύστημα"));
        QCOMPARE(entries.at(1)->text(), QStringLiteral("Ελληνικά"));
        QCOMPARE(entries.at(2)->text(), QStringLiteral("English"));
        for (QAction* a : entries)
            QVERIFY(!a->isChecked());
    }

    void qtWidgetTextsSwitchWithOurs()
    {
        QuorvaneApp app(servicesWithSystemLanguages({QStringLiteral("el")}));
        QLineEdit field(&app);
        // A menu takes its texts when it is made, so each call builds a new one to see the present
        // language. The caller owns that menu, hence the unique_ptr. Only the start of the text is
        // compared, because Qt may append the shortcut to it.
        const auto undoText = [&field] {
            std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
            return menu->actions().first()->text();
        };
        QVERIFY2(undoText().startsWith(QStringLiteral("&Αναίρεση")), qPrintable(undoText()));
        QCOMPARE(app.navigator()->top()->appBar()->backButton()->toolTip(), QStringLiteral("Πίσω"));
        // Every column scrolls, so its scroll bar's menu is there to be opened.
        QCOMPARE(scrollBarMenu(Qt::Vertical, &app),
                 (QStringList{QStringLiteral("Κύλιση εδώ"), QStringLiteral("Αρχή"), QStringLiteral("Τέλος"),
                              QStringLiteral("Σελίδα επάνω"), QStringLiteral("Σελίδα κάτω"),
                              QStringLiteral("Κύλιση επάνω"), QStringLiteral("Κύλιση κάτω")}));
        QCOMPARE(
            scrollBarMenu(Qt::Horizontal, &app),
            (QStringList{QStringLiteral("Κύλιση εδώ"), QStringLiteral("Αριστερό άκρο"), QStringLiteral("Δεξί άκρο"),
                         QStringLiteral("Σελίδα αριστερά"), QStringLiteral("Σελίδα δεξιά"),
                         QStringLiteral("Κύλιση αριστερά"), QStringLiteral("Κύλιση δεξιά")}));
        app.setLocale(QStringLiteral("en"));
        QVERIFY2(undoText().startsWith(QStringLiteral("&Undo")), qPrintable(undoText()));
        // After separators are dropped, entry 1 is the one after "Scroll here". value() gives an
        // empty string for a list that is too short, so a missing menu fails the comparison
        // instead of crashing.
        QCOMPARE(scrollBarMenu(Qt::Vertical, &app).value(1), QStringLiteral("Top"));
    }

    void modelCardsOpenLandingWithTheirLetter()
    {
        QuorvaneApp app(servicesWithSystemLanguages({QStringLiteral("el")}));
        app.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app));
        auto* optionS = visible<toolkit::Card>(&app, QStringLiteral("modelS"));
        QCOMPARE(optionS->accessibleName(), DeviceSelectionScreen::modelSLabel()); // not translated
        QTest::mouseClick(optionS, Qt::LeftButton);
        QCOMPARE(qobject_cast<LandingScreen*>(app.navigator()->top())->model(), QStringLiteral("S"));

        // The stack is compared right after the click with no waiting, so going back has to take
        // effect within the click itself.
        app.navigator()->top()->appBar()->backButton()->click();
        QCOMPARE(app.navigator()->screens().size(), 1);
        // Keyboard: the card takes focus and Enter chooses it.
        auto* optionP = visible<toolkit::Card>(&app, QStringLiteral("modelP"));
        QTest::keyClick(optionP, Qt::Key_Return);
        QCOMPARE(qobject_cast<LandingScreen*>(app.navigator()->top())->model(), QStringLiteral("P"));
    }

    void landingPassesSelectionsOn_data()
    {
        // An empty optional stands for a search that was skipped, as opposed to a selection with
        // only some fields filled.
        QTest::addColumn<std::optional<PbxSelection>>("selection");
        QTest::addColumn<HomeScreenArgs>("expected");
        const QString host = QStringLiteral("192.168.1.20");
        QTest::newRow("skipped search") << std::optional<PbxSelection>() << modelOnly(QStringLiteral("S"));
        QTest::newRow("host only") << std::optional<PbxSelection>(hostOnly(host))
                                   << modelOnly(QStringLiteral("S"), host);
        // The landing screen is for model S in every row, yet this selection carries P and P is
        // expected: a model found by the search wins over the one chosen earlier. The rows above
        // carry none and fall back to S.
        QTest::newRow("found P folder") << std::optional<PbxSelection>(
                                               PbxSelection{host, QStringLiteral("support"), 21,
                                                            QStringLiteral("ysdisk/ftp_media/local/autorecords"),
                                                            QStringLiteral("P")})
                                        << HomeScreenArgs{host, QStringLiteral("support"), 21,
                                                          QStringLiteral("ysdisk/ftp_media/local/autorecords"),
                                                          QStringLiteral("P")};
    }

    void landingPassesSelectionsOn()
    {
        QFETCH(std::optional<PbxSelection>, selection);
        QFETCH(HomeScreenArgs, expected);
        QCOMPARE(LandingScreen::homeArgsFor(selection, QStringLiteral("S")), expected);
    }

    void landingSearchOutcomes()
    {
        testsupport::TestRoot root;
        root.show();
        auto* landing = new LandingScreen(AppServices{}, QStringLiteral("S"));
        // A plain screen goes underneath, so the landing screen is not the bottom one and the
        // stack starts at two.
        root.navigator()->push(new toolkit::Screen);
        root.navigator()->push(landing);
        // Reads the arguments back from the screen that actually opened. An empty result means
        // that the top screen is not the home screen, which the last step relies on.
        const auto homeArgs = [&]() -> std::optional<HomeScreenArgs> {
            auto* home = qobject_cast<HomeScreen*>(root.navigator()->top());
            if (!home)
                return std::nullopt;
            return HomeScreenArgs{home->host(), home->user(), home->port(), home->autorecordsPath(), home->model()};
        };

        // Back from the search screen: nothing happens.
        testsupport::click(&root, QStringLiteral("searchPbx"));
        QVERIFY(qobject_cast<PbxScanScreen*>(root.navigator()->top()));
        root.navigator()->back();
        QCOMPARE(root.navigator()->top(), landing);

        // Skip: the e-mail entry opens above the landing screen with only the model.
        testsupport::click(&root, QStringLiteral("searchPbx"));
        testsupport::click(&root, QStringLiteral("skip"));
        QCOMPARE(homeArgs(), std::optional(modelOnly(QStringLiteral("S"))));
        // Three screens are the plain one, the landing screen and the home screen, so the search
        // screen has gone instead of staying in between.
        QCOMPARE(root.navigator()->screens().size(), 3);
        root.navigator()->back();

        // Connect without search.
        testsupport::click(&root, QStringLiteral("connectWithoutSearch"));
        QCOMPARE(homeArgs(), std::optional(modelOnly(QStringLiteral("S"))));
        root.navigator()->back();

        // The landing screen left the stack before the search returned: nothing is pushed.
        testsupport::click(&root, QStringLiteral("searchPbx"));
        auto* search = root.navigator()->top();
        root.navigator()->replace(landing, new toolkit::Screen);
        // The search ends with an outcome here, not through back(): going back opens nothing
        // anyway, as the first step shows, and would prove nothing about a landing screen that has
        // left the stack.
        search->pop(PbxScanOutcome{});
        QCOMPARE(homeArgs(), std::nullopt);
    }
};

QTEST_MAIN(TestAppShell)
#include "tst_app_shell.moc"
