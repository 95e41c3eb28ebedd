// Every screen as a keyboard or screen-reader user meets it, in English and in Greek: the accessible
// tree (names, roles, alerts), the Tab chain in reading order, Escape as the way back, Enter and
// Space on the focused control. The services are fakes; the backend is a closed loopback port, so
// its calls fail at once.

#include "app/l10n/app_localizations.h"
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
#include "toolkit/confirm_dialog.h"
#include "toolkit/widgets.h"
#include "ui_support.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpServer>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>

#include <stdexcept>
#include <vector>

using namespace quorvane;
using testsupport::Gate;
using testsupport::visible;

namespace {

// State behind the fake services of one test. The fakes read these fields when a screen calls
// them, not when the services are built, so open() may still change them after pushing a screen
// whose work has not begun.
struct Fakes {
    // An empty value stands for a machine without a network.
    std::optional<QString> cidr = QStringLiteral("127.0.0.0/24");
    bool subnetThrows = false;
    bool holdSubnet = false;
    // With holdSubnet set, the lookup waits here until release() supplies its result, which keeps
    // a screen in its running state for as long as the test looks at it.
    Gate subnet;
    bool holdScan = false;
    Gate scan;
    // Counts scans started, not finished: a scan held at its gate already counts as 1.
    int scans = 0;
    QList<PbxScanResult> found;
    FtpLoginTestResult login = FtpLoginTestResult::success;
    QList<QUrl> opened;
};

// A QCoro task starts running at the call, so without the hold this is finished when the caller
// gets it. The coroutine keeps the bare pointer: a held one must be released before the Fakes
// object is destroyed.
QCoro::Task<QList<LocalSubnet>> fakeSubnet(Fakes* fakes)
{
    // Thrown inside a coroutine, the exception is kept in the task and comes out where the screen
    // awaits it, as a failure of the lookup itself.
    if (fakes->subnetThrows)
        throw std::runtime_error("no interfaces");
    // The held path returns what release() hands over, not `cidr`.
    if (fakes->holdSubnet)
        co_return testsupport::subnetsOf(co_await testsupport::awaitGate<std::optional<QString>>(&fakes->subnet));
    co_return testsupport::subnetsOf(fakes->cidr);
}

QCoro::Task<QList<PbxScanResult>> fakeScan(Fakes* fakes)
{
    // Counted before the hold, so a test can check that a scan began while it is still waiting.
    ++fakes->scans;
    if (fakes->holdScan)
        co_return co_await testsupport::awaitGate<QList<PbxScanResult>>(&fakes->scan);
    co_return fakes->found;
}

QCoro::Task<FtpLoginTestResult> fakeLogin(Fakes* fakes)
{
    co_return fakes->login;
}

QCoro::Task<AutoRecordsProbeResult> fakeProbe()
{
    co_return AutoRecordsProbeResult{QStringLiteral("ftp_media/mmc/autorecords"), 3, QStringLiteral("S")};
}

QCoro::Task<bool> fakeOpen(Fakes* fakes, QUrl url)
{
    // The URL is recorded, not opened; `url` is taken by value so that the coroutine has its own
    // copy.
    fakes->opened.append(url);
    co_return true;
}

// A loopback port that nobody listens on: every backend call is refused at once.
QString refusingBackend()
{
    // Port 0 lets the system pick a free port. The number has to be read before close(), since a
    // server that is not listening reports port 0.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return QStringLiteral("https://127.0.0.1:%1").arg(port);
}

// The lambdas hold the bare `fakes` pointer and travel with each copy of the services, so the
// Fakes object must outlive the screens built from them.
AppServices servicesFor(Fakes* fakes)
{
    AppServices s;
    s.makerSite = QStringLiteral("https://maker.example");
    s.backend.baseUrl = refusingBackend();
    // An upper limit only; a refused connection is reported long before it.
    s.backend.timeout = std::chrono::seconds(5);
    s.detectLocalSubnets = [fakes] { return fakeSubnet(fakes); };
    // The two callbacks are dropped uncalled, so a held scan stays as it was when it started,
    // without progress.
    s.scan = [fakes](QString, int, std::function<void()>, std::function<void(int, int)>) { return fakeScan(fakes); };
    s.testFtpLogin = [fakes](QString, int, QString, QString) { return fakeLogin(fakes); };
    s.probeAutoRecordsFolder = [](QString, int, QString, QString) { return fakeProbe(); };
    s.openUrl = [fakes](QUrl url) { return fakeOpen(fakes, std::move(url)); };
    return s;
}

// One fixed set of values with a fixed expiry in UTC, so the progress and QR screens show the same
// data on each run.
ProvisionResult provision()
{
    return ProvisionResult{QStringLiteral("acme"),         QStringLiteral("https://vpn.example"),
                           QStringLiteral("tskey-router"), QStringLiteral("tskey-mobile"),
                           QStringLiteral("10.0.0.0/24"),  QDateTime(QDate(2027, 1, 31), QTime(12, 0), Qt::UTC)};
}

// A widget as the tables name it: its object name, or with its parent's where that is not unique.
QString idOf(const QWidget* widget)
{
    // Nothing focused becomes a readable word, so a failed comparison shows it instead of
    // crashing.
    if (!widget)
        return QStringLiteral("<none>");
    int same = 0;
    for (const QWidget* other : widget->window()->findChildren<QWidget*>(widget->objectName()))
        same += other->isVisibleTo(widget->window());
    if (same > 1 && widget->parentWidget())
        return widget->parentWidget()->objectName() + u'/' + widget->objectName();
    return widget->objectName();
}

// The words used after '=' in the roles column of everyScreen_data. A word that is not listed here
// looks up as NoRole, so a misspelt one ends up reported as not shown.
const QMap<QString, QAccessible::Role> roleWords{
    {QStringLiteral("alert"), QAccessible::AlertMessage}, {QStringLiteral("graphic"), QAccessible::Graphic},
    {QStringLiteral("dialog"), QAccessible::Dialog},      {QStringLiteral("progress"), QAccessible::ProgressBar},
    {QStringLiteral("button"), QAccessible::PushButton},
};

// Roles of things a person acts on.
const QSet<QAccessible::Role> controlRoles{QAccessible::PushButton, QAccessible::ButtonMenu, QAccessible::RadioButton,
                                           QAccessible::CheckBox, QAccessible::EditableText};

// Turns a column of the table into a QStringList; the texts are read as UTF-8.
QStringList strings(const std::vector<const char*>& texts)
{
    QStringList out;
    for (const char* text : texts)
        out << QString::fromUtf8(text);
    return out;
}

// Walks the tree depth first, parents before children. An invisible node is left out with its
// whole subtree, so what lies below it is not audited. Qt owns the interfaces; the list only
// borrows them.
void collect(QAccessibleInterface* node, QList<QAccessibleInterface*>* out)
{
    if (!node || node->state().invisible)
        return;
    out->append(node);
    for (int i = 0; i < node->childCount(); ++i)
        collect(node->child(i), out);
}

} // namespace

// Each test calls open() to build a window in a named state, sends keys through press() to
// whatever has the focus, and compares widgets by the names idOf() gives. QtTest calls cleanup()
// after each data row, so no window, fake or translator passes from one row to the next.
class TestAccessibility final : public QObject
{
    Q_OBJECT

    std::unique_ptr<Fakes> fakes;
    // Declared after `fakes`, so it is also destroyed before it: the screens inside use services
    // that point to the fakes.
    std::unique_ptr<testsupport::TestRoot> root;
    std::unique_ptr<QTranslator> translator;
    // The screen that open() pushed last. As a QPointer it turns null when that screen is deleted,
    // so it can still be compared after the screen was left.
    QPointer<toolkit::Screen> screen;
    QString language;

    toolkit::Navigator* navigator() const { return root->navigator(); }
    QWidget* focused() const { return QApplication::focusWidget(); }

    // Sends a full press and release to the focused widget, or to the window when nothing has the
    // focus. The focus is looked up anew on each call, so a sequence of presses follows it from
    // control to control.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(focused() ? focused() : root.get(), key, modifiers);
    }

    // Finds only widgets that are showing, and gives null otherwise; this is why it can serve as
    // the condition in the waits below.
    template <typename T> T* named(const QString& name) { return visible<T>(root.get(), name); }

    // Builds the screen of `scenario` with a screen below it where the real flow has one, and
    // brings it into the state the scenario names, by keyboard where a person would.
    void open(const QString& scenario, const QString& lang)
    {
        // Kept for auditTree(), which compares some names with the text of this language.
        language = lang;
        // Made before the services, which keep a pointer to it.
        fakes = std::make_unique<Fakes>();
        const AppServices services = servicesFor(fakes.get());
        root = std::make_unique<testsupport::TestRoot>(QStringLiteral("en"));
        // As in the program: the window is up and active before anything is pushed.
        root->show();
        QVERIFY(QTest::qWaitForWindowActive(root.get()));
        // With `below` set, a blank screen goes under the real one, so that Escape has a screen to
        // return to and the stack holds two. The scenarios pushed without it are those where
        // Escape must leave the stack as it is.
        const auto push = [this](toolkit::Screen* s, bool below) {
            if (below)
                navigator()->push(new toolkit::Screen);
            screen = s;
            navigator()->push(s);
        };
        const PbxScanOutcome pbx{PbxSelection{QStringLiteral("127.0.0.5"), QStringLiteral("support"), 21,
                                              QStringLiteral("autorecords"), std::nullopt},
                                 std::nullopt};
        const auto existing = [&] {
            return new ExistingAccountScreen(services, QStringLiteral("office@example.com"), QStringLiteral("tok-1"),
                                             pbx, QStringLiteral("S"));
        };
        // The part before the colon chooses the screen and the rest its state: "search: findings"
        // gives "search", while "landing" has no colon and stays whole.
        const QString base = scenario.section(QLatin1Char(':'), 0, 0);
        // These two flags must be set before the push: the progress screen starts its work by
        // itself, with no key pressed. The search fakes can wait until further down, because a
        // scan starts only on Enter.
        if (scenario.startsWith(QLatin1String("progress: running")))
            fakes->holdSubnet = true;
        if (scenario.startsWith(QLatin1String("progress: failed")))
            fakes->subnetThrows = true;

        if (base == QLatin1String("device selection"))
            push(new DeviceSelectionScreen(services, std::nullopt, [](std::optional<QString>) {}), false);
        else if (base == QLatin1String("landing"))
            push(new LandingScreen(services, QStringLiteral("S")), true);
        else if (base == QLatin1String("search"))
            push(new PbxScanScreen(services), true);
        else if (base == QLatin1String("FTP test"))
            push(new PbxFtpTestScreen(services, QStringLiteral("127.0.0.5"), 21), true);
        else if (base == QLatin1String("e-mail entry"))
            push(new HomeScreen(services, pbx, QStringLiteral("S")), true);
        else if (base == QLatin1String("verification"))
            push(new VerifyEmailScreen(services, QStringLiteral("office@example.com"), pbx, QStringLiteral("S")), true);
        else if (base == QLatin1String("existing registration") || base == QLatin1String("confirmation dialog"))
            push(existing(), true);
        else if (base == QLatin1String("deletion complete"))
            push(new DeletionCompleteScreen(services, QStringLiteral("office@example.com"), pbx, QStringLiteral("S")),
                 false);
        else if (base == QLatin1String("progress"))
            push(new ProgressScreen(services, provision(), QStringLiteral("office@example.com"), pbx,
                                    QStringLiteral("S")),
                 true);
        else if (base == QLatin1String("QR code"))
            push(new QrScreen(QrScreenArgs{QStringLiteral("acme"), QStringLiteral("https://vpn.example"),
                                           QStringLiteral("tskey-mobile"), provision().expiresAt,
                                           QStringLiteral("acme-server"), QStringLiteral("127.0.0.5"),
                                           QStringLiteral("support"), 21, QStringLiteral("autorecords"),
                                           QStringLiteral("S")}),
                 false);
        else
            QFAIL(qPrintable(QStringLiteral("unknown scenario ") + scenario));

        // Built in English and switched: every name must follow the language, as in the program.
        if (language == QLatin1String("el")) {
            // Qt's own widget texts come from a separate catalogue. installTranslator() takes no
            // ownership, so the member keeps the translator alive until cleanup() removes it.
            translator = std::make_unique<QTranslator>();
            // load() gives false when the resource is not in the program; the row then fails here
            // and not later with a puzzling English text.
            QVERIFY(translator->load(QStringLiteral(":/i18n/qt_widgets_el.qm")));
            QCoreApplication::installTranslator(translator.get());
            root->setLanguage(QStringLiteral("el"));
        }

        // The addresses 5, 9, 7 are deliberately not in numeric order: the Tab table lists the
        // tiles in this same order, so a screen that sorted them by address would fail the row.
        if (scenario == QLatin1String("search: findings")) {
            fakes->found = {PbxScanResult{QStringLiteral("127.0.0.5"), false, true, false, true},
                            PbxScanResult{QStringLiteral("127.0.0.9"), false, false, true, false},
                            PbxScanResult{QStringLiteral("127.0.0.7"), true, false, false, false}};
        }
        // The scan starts and then stays at its gate until cleanup(), so the row sees the screen
        // in mid-scan.
        if (scenario == QLatin1String("search: scanning"))
            fakes->holdScan = true;
        // Without a subnet the search ends before fakeScan is reached, which the count after the
        // Enter below confirms.
        if (scenario == QLatin1String("search: no network"))
            fakes->cidr.reset();
        // Replaces the default success with a refusal that carries a server's reply text.
        if (scenario == QLatin1String("FTP test: failed"))
            fakes->login = FtpLoginTestResult{false, QStringLiteral("530 Login incorrect.")};

        // Each search state except "configuring" is reached by Enter in the port field, which must
        // have the focus from the start. "search: nothing found" needs no setting of its own,
        // since `found` is empty by default.
        if (base == QLatin1String("search") && scenario != QLatin1String("search: configuring")) {
            QCOMPARE(idOf(focused()), QStringLiteral("ftpPort"));
            // No wait is needed before counting: the fake tasks run at the call and, unless held,
            // finish without suspending.
            press(Qt::Key_Return);
            // Without a network there is nothing to sweep.
            QCOMPARE(fakes->scans, scenario == QLatin1String("search: no network") ? 0 : 1);
        }
        // The focus starts in the user field, so one Tab leads to the password field. Enter there
        // submits the form, and the fake login answers at once, so the outcome is already showing
        // at the check.
        if (scenario == QLatin1String("FTP test: connected") || scenario == QLatin1String("FTP test: failed")) {
            press(Qt::Key_Tab);
            QTest::keyClicks(focused(), QStringLiteral("secret"));
            press(Qt::Key_Return);
            QVERIFY(named<QWidget>(QStringLiteral("outcomeText")));
        }
        // This screen makes its backend call unasked. The refusal arrives through the event loop,
        // hence a check that retries instead of a single look.
        if (scenario == QLatin1String("verification"))
            QTRY_VERIFY(named<QLabel>(QStringLiteral("errorText")));
        // Enter acts on "showExistingQr", which has the focus first, and its backend call is
        // refused.
        if (scenario == QLatin1String("existing registration: failed")) {
            press(Qt::Key_Return);
            QTRY_VERIFY(named<QLabel>(QStringLiteral("errorText")));
        }
        // One Tab leads from "showExistingQr" to the delete button. Opening the dialog from that
        // button matters later: everyScreen expects the focus back on it once the dialog has
        // closed.
        if (scenario == QLatin1String("confirmation dialog")) {
            press(Qt::Key_Tab);
            QCOMPARE(idOf(focused()), QStringLiteral("deleteRegistration"));
            press(Qt::Key_Return);
            QVERIFY(root->findChild<toolkit::ConfirmDialog*>());
        }
        // The retry button is the sign that the thrown lookup error has reached the screen.
        if (scenario == QLatin1String("progress: failed"))
            QTRY_VERIFY(named<QPushButton>(QStringLiteral("retry")));
    }

    // What a screen reader would fail to tell a person about, in the whole window.
    QStringList auditTree(const QStringList& expectedRoles)
    {
        QList<QAccessibleInterface*> nodes;
        // Starts at the window, so the screen's header and an open dialog are audited along with
        // the content.
        collect(QAccessible::queryAccessibleInterface(root.get()), &nodes);
        QStringList problems;
        // Holds "name:role" with the role as a decimal number, so a shown logo with the graphic
        // role is "logo:40". The problem texts print the role in hexadecimal instead.
        QSet<QString> seen;
        QSet<QString> alerts;
        for (QAccessibleInterface* node : std::as_const(nodes)) {
            // Null for a node that is not a widget. Such a node gets the id "?" and goes through
            // the general checks only.
            auto* widget = qobject_cast<QWidget*>(node->object());
            const QString id = widget ? idOf(widget) : QStringLiteral("?");
            const QAccessible::Role role = node->role();
            const QString name = node->text(QAccessible::Name);
            const QAccessible::State state = node->state();
            const auto problem = [&](const char* why) {
                problems << QStringLiteral("%1 (role 0x%2, name '%3'): %4")
                                .arg(id, QString::number(role, 16), name, QLatin1String(why));
            };
            // Recorded before the checks, so a widget with a problem still counts as shown when
            // the expected roles are looked up.
            seen.insert(id + u':' + QString::number(role));

            // A node counts as a control when it can take the focus or offers at least one action,
            // whichever way it was built.
            const bool acts = state.focusable || (node->actionInterface() &&
                                                  !node->actionInterface()->actionNames().isEmpty());
            // The QR code is an image a screen reader reaches by Tab, to read what it is for.
            if (acts && !controlRoles.contains(role) && id != QLatin1String("qrCode"))
                problem("takes the focus or acts, but its role is not a control's");
            // Controls, progress bars, alerts and dialogs are announced by name, so an empty or
            // blank one would leave the person with a bare role.
            if ((acts || role == QAccessible::ProgressBar || role == QAccessible::AlertMessage ||
                 role == QAccessible::Dialog) &&
                name.trimmed().isEmpty())
                problem("no name");
            // A progress row's mark says how its step stands.
            if (role == QAccessible::Graphic && !name.isEmpty() && id != QLatin1String("logo") &&
                id != QLatin1String("qrCode") && !id.endsWith(QLatin1String("eventMark")))
                problem("a decorative symbol with a name");
            // Matched by its ending, because with several rows showing idOf() puts the parent's
            // name in front, as in "parent/eventMark".
            if (id.endsWith(QLatin1String("eventMark")) && role == QAccessible::Graphic && name.isEmpty())
                problem("a progress row's mark without its name");
            // Alerts are compared by name and not by widget: two different labels with the same
            // text would be spoken twice.
            if (role == QAccessible::AlertMessage && node->state().invisible == false) {
                if (alerts.contains(name))
                    problem("the same alert twice: a screen reader reads it twice");
                alerts.insert(name);
            }
            // What follows compares the name with what the widget displays, so it needs the widget
            // itself.
            if (!widget)
                continue;

            // Names follow what a person sees.
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
                // A finding's radio also names its group, which is not read with the row.
                const bool finding = qobject_cast<QRadioButton*>(button) && name.endsWith(u", " + button->text());
                // Buttons without text are left to the tool tip check below. For a finding, a name
                // that ends in a comma, a space and the button's text is accepted; for other
                // buttons the two must be equal.
                if (!button->text().isEmpty() && name != button->text() && !finding)
                    problem("the name is not the button's text");
                // The tool tip must exist, but the name may go on after it: only the beginning has
                // to agree.
                if (qobject_cast<QToolButton*>(widget) && (button->toolTip().isEmpty() || !name.startsWith(button->toolTip())))
                    problem("an icon button whose name is not its tool tip");
            }
            // Comparing one name with the list of label texts demands exactly one label with text
            // on the card; a second one would be reported. The card must also show no children to
            // the screen reader, or its text would be read once for the button and again for the
            // label.
            if (auto* card = qobject_cast<toolkit::Card*>(widget)) {
                QStringList texts;
                for (auto* label : card->findChildren<QLabel*>())
                    if (!testsupport::textOf(label).isEmpty())
                        texts << testsupport::textOf(label);
                if (role != QAccessible::PushButton || QStringList{name} != texts || node->childCount() != 0)
                    problem("a card is one button named by its text");
            }
            // A field is tied to its label through the label's buddy, so the search goes over the
            // labels and looks for the one that points to this field.
            if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
                const QLabel* label = nullptr;
                for (auto* l : root->findChildren<QLabel*>())
                    if (l->buddy() == edit)
                        label = l;
                if (!label || name != testsupport::textOf(label))
                    problem("a field whose name is not its label");
            }
            // An error line has two accepted ways to be heard: as an alert when it appears, or as
            // the description of a visible field, read when that field gets the focus. The
            // description has to equal the line's text exactly.
            if (auto* label = qobject_cast<QLabel*>(widget); label && label->property("tone").toString() == QLatin1String("error")) {
                bool described = false;
                for (auto* edit : root->findChildren<QLineEdit*>())
                    described |= edit->isVisible() && edit->accessibleDescription() == testsupport::textOf(label);
                if (role != QAccessible::AlertMessage && !described)
                    problem("an error line that is neither an alert nor a field's description");
            }
            // An alert must be a label, too: any other widget with that role is reported whatever
            // its name.
            if (auto* label = qobject_cast<QLabel*>(widget); role == QAccessible::AlertMessage && (!label || name != testsupport::textOf(label)))
                problem("an alert that does not say its text");
            // The expected words are written out here and not taken from the program's
            // translations, so a wrong or missing translation shows up.
            if (id == QLatin1String("backButton") &&
                name != (language == QLatin1String("el") ? QStringLiteral("Πίσω") : QStringLiteral("Back")))
                problem("the back control's name");
            if (id == QLatin1String("qrCode") &&
                (role != QAccessible::Graphic || name != lookupAppLocalizations(QLocale(language))->qrCodeName()))
                problem("the QR code is not an image named for what it is, in the person's language");
            if (role == QAccessible::Dialog &&
                name != root->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text())
                problem("a dialog not named by its title");
        }
        // Rebuilds the key used in `seen`: "logo=graphic" splits at '=' into the name "logo" and
        // the word "graphic", which gives "logo:40". A widget that is shown with another role
        // therefore counts as not shown.
        for (const QString& expected : expectedRoles) {
            const QString key = expected.section(u'=', 0, 0) + u':' +
                                QString::number(roleWords.value(expected.section(u'=', 1)));
            if (!seen.contains(key))
                problems << QStringLiteral("no %1 shown").arg(expected);
        }
        return problems;
    }

    // The controls of the top screen (or of the open dialog) that Tab should reach.
    QSet<QString> reachable()
    {
        // An open dialog takes over the Tab chain, so the screen behind it is left out. A dialog
        // that still exists but is hidden does not count.
        QWidget* scope = root->findChild<toolkit::ConfirmDialog*>();
        if (!scope || !scope->isVisible())
            scope = navigator()->top();
        QSet<QString> ids;
        // A widget with a focus proxy is skipped, since the focus goes on to the proxy, which is
        // found by itself. The result must equal the row's tabOrder as a set, so a radio that the
        // row leaves out must not accept Tab focus either.
        for (QWidget* w : scope->findChildren<QWidget*>())
            if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible() && !w->focusProxy())
                ids.insert(idOf(w));
        return ids;
    }

private Q_SLOTS:
    void cleanup()
    {
        // The screens go first, so a held operation that ends now finds nothing to act on.
        root.reset();
        // A held coroutine is still suspended on a gate inside `fakes`. Releasing it lets it run
        // to its end while that memory is valid; resetting `fakes` first would leave it waiting on
        // a destroyed gate.
        if (fakes && fakes->subnet.waiting)
            fakes->subnet.release(std::optional<QString>{});
        if (fakes && fakes->scan.waiting)
            fakes->scan.release(QList<PbxScanResult>{});
        fakes.reset();
        // Set in the Greek rows only. Left installed, it would give the next English row Greek
        // texts from Qt.
        if (translator) {
            QCoreApplication::removeTranslator(translator.get());
            translator.reset();
        }
    }

    // Describes each screen state once and crosses it with both languages, so a row's tag reads
    // "landing, el". The order in `tabOrder` is the reading order and starts at the top of the
    // screen, not at the control that has the focus first.
    void everyScreen_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("first");       // where the focus lands
        QTest::addColumn<QStringList>("tabOrder"); // the whole Tab cycle, in reading order
        // False both for a screen that Escape must not leave and for the dialog, where Escape
        // closes the dialog but keeps the screen.
        QTest::addColumn<bool>("back");            // Escape goes back
        QTest::addColumn<QStringList>("roles");    // shown widgets with a role of note

        const struct {
            const char* scenario;
            // May name a screen that is not in `tabOrder`, such as "progressScreen": the screen
            // itself then has the focus because no control in it should.
            const char* first;
            std::vector<const char*> tabOrder;
            bool back;
            std::vector<const char*> roles;
        } rows[] = {
            {"device selection",
             "modelS",
             {"languageButton", "modelS", "modelP"},
             false,
             {"modelS=button", "logo=graphic"}},
            {"landing", "searchPbx", {"backButton", "searchPbx", "connectWithoutSearch"}, true, {}},
            {"search: configuring",
             "ftpPort",
             {"backButton", "prepInstructions", "ftpPort", "startSearch", "skip"},
             true,
             {}},
            // "Start search" went away under the focus: the screen holds it, so a second Enter acts on nothing.
            {"search: scanning", "pbxScanScreen", {"backButton"}, true, {"progress=progress"}},
            {"search: findings",
             "radio:127.0.0.5",
             {"backButton", "prepInstructions", "radio:127.0.0.5", "tile:127.0.0.5/adminPage",
              "tile:127.0.0.9/adminPage", "tile:127.0.0.7/adminPage", "useSelected", "skip"},
             true,
             {}},
            {"search: no network", "skip", {"backButton", "copyDetails", "skip"}, true, {"errorText=alert"}},
            {"search: nothing found", "scanAgain", {"backButton", "scanAgain", "skip"}, true, {}},
            {"FTP test", "ftpUser", {"backButton", "ftpUser", "ftpPassword", "testConnection", "skipStep"}, true, {}},
            {"FTP test: connected",
             "useDetails",
             {"backButton", "ftpUser", "ftpPassword", "testConnection", "useDetails", "skipStep"},
             true,
             {}},
            {"FTP test: failed",
             "ftpPassword",
             {"backButton", "ftpUser", "ftpPassword", "testConnection", "copyDetails", "skipStep"},
             true,
             {"outcomeText=alert"}},
            {"e-mail entry", "email", {"backButton", "email", "continue"}, true, {}},
            {"verification",
             "code",
             {"backButton", "code", "copyDetails", "verify", "resendCode"},
             true,
             {"errorText=alert"}},
            {"existing registration",
             "showExistingQr",
             {"backButton", "showExistingQr", "deleteRegistration"},
             true,
             {}},
            {"existing registration: failed",
             "showExistingQr",
             {"backButton", "copyDetails", "showExistingQr", "deleteRegistration"},
             true,
             {"errorText=alert"}},
            {"confirmation dialog", "dialogCancel", {"dialogCancel", "dialogConfirm"}, false, {"dialogPanel=dialog"}},
            {"deletion complete", "ok", {"ok"}, false, {}},
            {"progress: running", "progressScreen", {"backButton"}, true, {"progressBar=progress"}},
            {"progress: failed", "retry", {"backButton", "copyDetails", "retry"}, true, {"statusText=alert"}},
            {"QR code", "qrCode", {"qrCode"}, false, {"qrCode=graphic"}},
        };
        for (const auto& row : rows) {
            for (const char* lang : {"en", "el"}) {
                QTest::addRow("%s, %s", row.scenario, lang)
                    << QString::fromUtf8(row.scenario) << QString::fromLatin1(lang) << QString::fromUtf8(row.first)
                    << strings(row.tabOrder) << row.back << strings(row.roles);
            }
        }
    }

    // Checks the tree first, before a key changes anything, then one full round of Tab, one of
    // Shift+Tab, and Escape last, because Escape may remove the screen.
    void everyScreen()
    {
        QFETCH(const QString, scenario);
        QFETCH(const QString, language);
        QFETCH(const QString, first);
        QFETCH(const QStringList, tabOrder);
        QFETCH(const bool, back);
        QFETCH(const QStringList, roles);
        open(scenario, language);
        // A failed QVERIFY inside open() returns from open() alone, so the test has to stop here
        // itself or it would go on with a half-built window.
        if (QTest::currentTestFailed())
            return;

        const QStringList problems = auditTree(roles);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));

        // The focus lands on the screen's first control; Tab goes round every control in reading
        // order, and Shift+Tab back the same way.
        QCOMPARE(idOf(focused()), first);
        const auto n = tabOrder.size();
        // For a row without stops, Tab must leave the focus where it is.
        if (n == 0) {
            press(Qt::Key_Tab);
            QCOMPARE(idOf(focused()), first);
        }
        // Landing has three stops and starts at index 1, so the expected indexes are (1+1+0+3)%3 =
        // 2, then 0, then 1: a full round that ends where it began. With -1 the formula gives 0,
        // 1, 2 and so starts at the first stop.
        const qsizetype start = tabOrder.indexOf(first); // -1: the screen itself holds the focus
        QStringList forward, expectedForward;
        for (qsizetype i = 0; i < n; ++i) {
            press(Qt::Key_Tab);
            forward << idOf(focused());
            expectedForward << tabOrder.at((start + 1 + i + n) % n);
            // Tab reaches it on macOS too, where only strong-focus widgets are stops by default.
            QVERIFY2((focused()->focusPolicy() & Qt::StrongFocus) == Qt::StrongFocus, qPrintable(forward.last()));
        }
        QCOMPARE(forward, expectedForward);
        // The round above proves the order; this compares the row with the widgets' own focus
        // settings, so a control that accepts Tab but is missing from the row is reported.
        QCOMPARE(QSet<QString>(tabOrder.cbegin(), tabOrder.cend()), reachable());
        QStringList backward, expectedBackward;
        // Shift+Tab starts from where the forward round ended. That is `first` again, except when
        // the screen itself had the focus: then it is the last stop.
        const qsizetype at = n ? tabOrder.indexOf(forward.last()) : 0;
        for (qsizetype i = 0; i < n; ++i) {
            press(Qt::Key_Tab, Qt::ShiftModifier);
            backward << idOf(focused());
            // In C++ the remainder of a negative number is negative, hence the added n. On
            // landing, from index 1 the steps give 0, then (-1+3)%3 = 2, then (-2+3)%3 = 1.
            expectedBackward << tabOrder.at(((at - 1 - i) % n + n) % n);
        }
        QCOMPARE(backward, expectedBackward);

        // Escape is the back arrow where there is one; in the dialog it only closes the dialog.
        const qsizetype depth = navigator()->screens().size();
        // Null when no dialog is open. Taken before the key, as a QPointer, so that the dialog's
        // deletion can be seen afterwards.
        QPointer<toolkit::ConfirmDialog> dialog = root->findChild<toolkit::ConfirmDialog*>();
        press(Qt::Key_Escape);
        if (back) {
            // One screen fewer, and a different one on top: Escape went back a single step and did
            // not replace the screen.
            QCOMPARE(navigator()->screens().size(), depth - 1);
            QVERIFY(navigator()->top() != screen);
        } else {
            QCOMPARE(navigator()->screens().size(), depth);
            QCOMPARE(navigator()->top(), screen.data());
        }
        if (dialog) {
            // The dialog goes away through the event loop, so its end is waited for. Only then can
            // the focus be back on the button that opened it.
            QTRY_VERIFY(!dialog);
            QCOMPARE(idOf(focused()), QStringLiteral("deleteRegistration"));
        }
    }

    // Each row names a state, the control to focus, the key and the effect to look for. Both keys
    // are tried on the language and back buttons; elsewhere one key per control is given.
    void enterAndSpaceAct_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("effect");
        // The key is stored as an int, as the column declares, and turned back into a Qt::Key when
        // it is pressed.
        const auto add = [](const char* scenario, const char* control, Qt::Key key, const char* effect) {
            QTest::addRow("%s, %s, %s", scenario, control, key == Qt::Key_Space ? "Space" : "Enter")
                << QString::fromUtf8(scenario) << QString::fromUtf8(control) << int(key)
                << QString::fromUtf8(effect);
        };
        add("device selection", "modelS", Qt::Key_Return, "landing");
        add("device selection", "modelP", Qt::Key_Space, "landing");
        add("device selection", "languageButton", Qt::Key_Return, "menu");
        add("device selection", "languageButton", Qt::Key_Space, "menu");
        add("landing", "backButton", Qt::Key_Return, "back");
        add("landing", "backButton", Qt::Key_Space, "back");
        add("landing", "connectWithoutSearch", Qt::Key_Space, "e-mail entry");
        add("search: configuring", "startSearch", Qt::Key_Space, "scan");
        // The radios for 9 and 7 are not the one selected at first, so the key has to change the
        // choice for these rows to pass.
        add("search: findings", "radio:127.0.0.9", Qt::Key_Return, "chooses 127.0.0.9");
        add("search: findings", "radio:127.0.0.7", Qt::Key_Space, "chooses 127.0.0.7");
        add("search: findings", "tile:127.0.0.5/adminPage", Qt::Key_Return, "opens https://127.0.0.5:8088");
        add("confirmation dialog", "dialogCancel", Qt::Key_Space, "dialog closed");
        add("deletion complete", "ok", Qt::Key_Return, "e-mail entry");
    }

    void enterAndSpaceAct()
    {
        QFETCH(const QString, scenario);
        QFETCH(const QString, control);
        QFETCH(const int, key);
        QFETCH(const QString, effect);
        open(scenario, QStringLiteral("en"));
        if (QTest::currentTestFailed())
            return;
        QWidget* target = nullptr;
        for (QWidget* w : root->findChildren<QWidget*>())
            if (w->isVisible() && idOf(w) == control)
                target = w;
        QVERIFY2(target, qPrintable(control));
        target->setFocus(Qt::TabFocusReason);
        // Taken just before the key, to tell afterwards whether the screen on top has changed.
        const QPointer<toolkit::Screen> before = navigator()->top();

        // Stays false when no menu is open at the time the timer fires, and the "menu" effect then
        // fails.
        bool menuOpened = false;
        if (effect == QLatin1String("menu")) {
            // The menu runs its own loop; look at it from inside and close it.
            QTimer::singleShot(0, this, [&menuOpened] {
                if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                    menuOpened = menu->isVisible();
                    menu->close();
                }
            });
        }
        // For the menu rows this returns only after the timer has closed the menu, so the timer
        // has to be set before it.
        press(Qt::Key(key));

        if (effect == QLatin1String("landing"))
            QVERIFY(qobject_cast<LandingScreen*>(navigator()->top()));
        else if (effect == QLatin1String("e-mail entry"))
            QVERIFY(qobject_cast<HomeScreen*>(navigator()->top()));
        else if (effect == QLatin1String("back"))
            QVERIFY(navigator()->top() != before && navigator()->screens().size() == 1);
        else if (effect == QLatin1String("menu"))
            QVERIFY(menuOpened);
        else if (effect == QLatin1String("scan"))
            QCOMPARE(fakes->scans, 1);
        else if (effect.startsWith(QLatin1String("chooses ")))
            QCOMPARE(qobject_cast<PbxScanScreen*>(screen.data())->state().selectedHost, effect.mid(8));
        else if (effect.startsWith(QLatin1String("opens ")))
            QTRY_COMPARE(fakes->opened, QList<QUrl>{QUrl(effect.mid(6))});
        else if (effect == QLatin1String("dialog closed")) {
            // Cancelling must leave the same screen on top with its delete button still showing:
            // the dialog closes and nothing else happens.
            QTRY_VERIFY(!root->findChild<toolkit::ConfirmDialog*>());
            QCOMPARE(navigator()->top(), before.data());
            QVERIFY(named<QPushButton>(QStringLiteral("deleteRegistration")));
        } else
            QFAIL("unknown effect");
    }

    // A second Enter meant for a control that went away acts on nothing, not on the back button
    // that Qt would pass the focus on to.
    void secondEnterActsOnNothing()
    {
        open(QStringLiteral("search: scanning"), QStringLiteral("en")); // Enter in the port field started it
        if (QTest::currentTestFailed())
            return;
        // The screen itself has the focus here, since the button that started the scan is gone.
        // The key must neither go back nor start a second scan, so the count stays at 1.
        press(Qt::Key_Return);
        QCOMPARE(navigator()->top(), screen.data());
        QCOMPARE(fakes->scans, 1);
    }

    // A key held down while the next screen comes does not act there; a fresh press does.
    void heldEnterStopsAtTheNextScreen()
    {
        open(QStringLiteral("device selection"), QStringLiteral("en"));
        // Builds the key events by hand, because keyClick() sends a press and a release together
        // and cannot mark them as auto-repeat. The receiver is looked up for each event, so the
        // events follow the focus to the next screen as a real held key would.
        const auto send = [this](QEvent::Type type, bool repeat) {
            QKeyEvent event(type, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), repeat);
            QApplication::sendEvent(focused(), &event);
        };
        // The press alone opens the next screen, with no release sent yet: the key is still down
        // when landing takes the focus on "searchPbx".
        send(QEvent::KeyPress, false);
        QVERIFY(qobject_cast<LandingScreen*>(navigator()->top()));
        QCOMPARE(idOf(focused()), QStringLiteral("searchPbx"));
        // A held key arrives as pairs of release and press, both marked as repeats. Five pairs on
        // the focused button must not open the search screen.
        for (int i = 0; i < 5; ++i) {
            send(QEvent::KeyRelease, true);
            send(QEvent::KeyPress, true);
        }
        QVERIFY(qobject_cast<LandingScreen*>(navigator()->top()));
        // The real release ends the hold; the press after it is not a repeat, so it must act.
        send(QEvent::KeyRelease, false);
        send(QEvent::KeyPress, false);
        QVERIFY(qobject_cast<PbxScanScreen*>(navigator()->top()));
        QCOMPARE(idOf(focused()), QStringLiteral("ftpPort"));
        // The same again in the port field, where a fresh Enter would start a scan: the repeat
        // must leave the count at 0.
        send(QEvent::KeyRelease, true);
        send(QEvent::KeyPress, true);
        QCOMPARE(fakes->scans, 0);
        // Ends the hold, so the test does not finish with the key still down.
        send(QEvent::KeyRelease, false);
    }

    // Back from the next screen, the focus is where it was when that screen opened.
    void focusReturnsWhereItWas()
    {
        open(QStringLiteral("landing"), QStringLiteral("en"));
        // Moves off the control that has the focus at first. Were the focus merely set again to
        // the screen's first control on return, the last check would catch it.
        press(Qt::Key_Tab);
        QCOMPARE(idOf(focused()), QStringLiteral("connectWithoutSearch"));
        press(Qt::Key_Space);
        QVERIFY(qobject_cast<HomeScreen*>(navigator()->top()));
        QCOMPARE(idOf(focused()), QStringLiteral("email"));
        press(Qt::Key_Escape);
        // The same screen object is on top again, not a new one built in its place.
        QCOMPARE(navigator()->top(), screen.data());
        QCOMPARE(idOf(focused()), QStringLiteral("connectWithoutSearch"));
    }
};

// Supplies main() with the application object that the widgets need. The moc output is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
