/*
 * Runs each plug-in's client against its host side within one process: the fixture registers the
 * host halves with a view controller's engine, a client on the same messenger makes a call, and
 * the test checks both the answer and the real Qt window, screen, dialog or URL handler. The
 * helpers ahead of the test class turn coroutine tasks into plain values, so a test reads as a
 * sequence of steps. Tests build their own window and controller; the pointer's position, the URL
 * handler and the list of opened URLs are shared by the whole process and outlast a single test.
 */
#include "channel_await.h"

#include "toolkit/channel/binary_messenger.h"
#include "toolkit/channel/engine.h"
#include "toolkit/channel/method_channel.h"
#include "toolkit/channel/view_controller.h"
#include "toolkit/plugins/file_chooser.h"
#include "toolkit/plugins/screen_info.h"
#include "toolkit/plugins/url_launcher.h"
#include "toolkit/plugins/window_manager.h"

#include <QApplication>
#include <QCborMap>
#include <QCursor>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <memory>

using namespace toolkit;

namespace {

// A host window with the view controller in it and every plug-in registered.
struct HostFixture {
    QMainWindow window;
    // Raw on purpose: setCentralWidget() hands it to the window, which deletes it, so the fixture
    // must not.
    ViewController* controller = new ViewController;

    HostFixture()
    {
        window.resize(800, 500);
        window.setCentralWidget(controller);
        FileChooser::registerWith(controller->registrarForPlugin(FileChooser::pluginName()));
        ScreenInfo::registerWith(controller->registrarForPlugin(ScreenInfo::pluginName()));
        UrlLauncher::registerWith(controller->registrarForPlugin(UrlLauncher::pluginName()));
        WindowManager::registerWith(controller->registrarForPlugin(WindowManager::pluginName()));
    }
    BinaryMessenger* messenger() const { return controller->engine()->messenger(); }
};

// An empty result counts as false, so QVERIFY(run(...)) fails instead of reading a value that is
// not there. The cause is lost on the way; thrown() is the helper that keeps it.
bool run(QCoro::Task<> task)
{
    return testing::await(testing::asBool(std::move(task))).value_or(false);
}

// The exception a void task threw, if any.
std::optional<PlatformException> thrown(QCoro::Task<> task)
{
    // start() is used instead of await() because its outcome keeps the exception next to the
    // value.
    auto outcome = testing::start(testing::asBool(std::move(task)));
    // A task still running at the end of the wait and one that ended without an error both give
    // nullopt, so a caller that expects an error has to check for it first.
    if (!testing::finish(outcome) || !outcome->error)
        return std::nullopt;
    // An exception_ptr can only be looked into by throwing it again. Any other type ends as
    // nullopt, which fails the caller's check rather than escaping into the test runner.
    try {
        std::rethrow_exception(outcome->error);
    } catch (const PlatformException& e) {
        return e;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

// Qt Test runs the private slots as tests and leaves public ones alone, which is why openTestUrl()
// is public: it is a slot to be called by name, not a test.
class TestPlugins final : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    // Receives URLs of the test scheme instead of a browser.
    void openTestUrl(const QUrl& url) { m_openedUrls.append(url); }

private Q_SLOTS:
    void windowLeavesEveryStateBeforeSizing_data()
    {
        QTest::addColumn<Qt::WindowState>("state");
        QTest::newRow("maximised") << Qt::WindowMaximized;
        QTest::newRow("minimised") << Qt::WindowMinimized;
        QTest::newRow("full screen") << Qt::WindowFullScreen;
    }
    // Runs once for each row. The state is set on a window not yet shown, and the calls then
    // follow the order of a start-up: wait, leave the state, size, limit, show.
    void windowLeavesEveryStateBeforeSizing()
    {
        QFETCH(Qt::WindowState, state);
        HostFixture host;
        host.window.setWindowState(state);
        WindowManager wm(host.messenger());

        QVERIFY(run(wm.ensureInitialized()));
        QVERIFY(run(wm.waitUntilReadyToShow()));
        // Exactly one of the three may be true in a row: for "minimised" the answers are false,
        // false, true.
        QCOMPARE(testing::await(wm.isFullScreen()), std::optional(state == Qt::WindowFullScreen));
        QCOMPARE(testing::await(wm.isMaximized()), std::optional(state == Qt::WindowMaximized));
        QCOMPARE(testing::await(wm.isMinimized()), std::optional(state == Qt::WindowMinimized));
        // All three calls run in every row, so two of them meet a state they do not apply to and
        // have to leave it alone.
        QVERIFY(run(wm.setFullScreen(false)));
        QVERIFY(run(wm.unmaximize()));
        QVERIFY(run(wm.restore()));
        QCOMPARE(host.window.windowState(), Qt::WindowNoState);

        QVERIFY(run(wm.setSize(QSize(520, 760))));
        QVERIFY(run(wm.center()));
        QVERIFY(run(wm.setMinimumSize(QSize(520, 760))));
        QVERIFY(run(wm.setMaximumSize(QSize(520, 760))));
        QVERIFY(run(wm.setResizable(false)));
        QVERIFY(run(wm.setMaximizable(false)));
        QVERIFY(run(wm.show()));
        QVERIFY(run(wm.focus()));

        QVERIFY(host.window.isVisible());
        // The size must hold after show() as well, when the window system has had its say.
        QCOMPARE(host.window.size(), QSize(520, 760));
        QCOMPARE(host.window.minimumSize(), QSize(520, 760));
        QCOMPARE(host.window.maximumSize(), QSize(520, 760));
        // Taking away the maximise button must not cost the window its other buttons, so close and
        // minimise are checked too.
        QVERIFY(!host.window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(host.window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(host.window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        // Set before the window system had the window, the flags reached it when it was made.
        QVERIFY(host.window.windowHandle());
        QCOMPARE(host.window.windowHandle()->flags(), host.window.windowFlags());
        QCOMPARE(host.window.windowState(), Qt::WindowNoState);
    }

    void centresOnTheAvailableAreaUnderThePointer()
    {
        // The test's platform has two screens (two_screens.json); the pointer is on the other one.
        const QList<QScreen*> screens = QGuiApplication::screens();
        QCOMPARE(screens.size(), 2);
        QScreen* primary = QGuiApplication::primaryScreen();
        // Picks the index that is not the primary's: 1 when the primary is first in the list,
        // otherwise 0.
        QScreen* other = screens.at(screens.at(0) == primary ? 1 : 0);
        HostFixture host;
        WindowManager wm(host.messenger());
        QVERIFY(run(wm.setSize(QSize(300, 200))));
        // Equal margins mean centred. With an area of x 0 to 799 and a frame 300 wide at 250,
        // right() is 549 and both margins are 250. The comparison is exact, so the spare space
        // must be an even number of pixels. contains() refuses a frame larger than the area, whose
        // margins could be equal but negative.
        const auto centredOn = [&host](const QScreen* screen) {
            const QRect area = screen->availableGeometry();
            const QRect frame = host.window.frameGeometry();
            return area.contains(frame) && frame.left() - area.left() == area.right() - frame.right() &&
                   frame.top() - area.top() == area.bottom() - frame.bottom();
        };
        QCursor::setPos(other->geometry().center());
        QVERIFY(run(wm.center()));
        QVERIFY2(centredOn(other), qPrintable(QStringLiteral("%1,%2").arg(host.window.x()).arg(host.window.y())));

        // Close to a corner, so that the pointer chooses the screen but plainly not the position
        // on it.
        QCursor::setPos(primary->geometry().topLeft() + QPoint(5, 5));
        QVERIFY(run(wm.center()));
        QVERIFY(centredOn(primary));

        // Off every screen: the primary one.
        QCursor::setPos(-10000, -10000);
        // The window starts on the other screen, so neither staying put nor falling back to the
        // window's own screen would pass.
        host.window.move(other->geometry().topLeft());
        QVERIFY(run(wm.center()));
        QVERIFY(centredOn(primary));
    }

    void resizableAgainRestoresTheLimits()
    {
        HostFixture host;
        WindowManager wm(host.messenger());
        QVERIFY(run(wm.setSize(QSize(520, 760))));
        QVERIFY(run(wm.setMinimumSize(QSize(300, 300))));
        // Fixing the size pins both limits to the current 520 by 760. The minimum of 300 by 300
        // set just before has to be remembered, as it is expected back below.
        QVERIFY(run(wm.setResizable(false)));
        QCOMPARE(host.window.minimumSize(), QSize(520, 760));
        QCOMPARE(host.window.maximumSize(), QSize(520, 760));
        QVERIFY(run(wm.setResizable(true)));
        QCOMPARE(host.window.minimumSize(), QSize(300, 300));
        // No maximum was set in this test, so Qt's own default for "no limit" must return.
        QCOMPARE(host.window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));

        QVERIFY(run(wm.setMaximizable(false)));
        QVERIFY(run(wm.setMaximizable(true)));
        QVERIFY(host.window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    }

    void readyToShowWaitsForTheHostWindow()
    {
        auto* controller = new ViewController;
        WindowManager::registerWith(controller->registrarForPlugin(WindowManager::pluginName()));
        WindowManager wm(controller->engine()->messenger());
        auto ready = testing::start(testing::asBool(wm.waitUntilReadyToShow()));
        // Lets the event loop turn, so that a call answered too early has the chance to show
        // itself.
        QTest::qWait(50);
        QVERIFY(!ready->finished);

        QMainWindow window;
        // The awaited event: the controller gets its host window here, and with it an owner.
        window.setCentralWidget(controller);
        QVERIFY(testing::finish(ready));
        QVERIFY(ready->value.value_or(false));
    }

    void windowManagerErrorsThrow()
    {
        HostFixture host;
        // A raw channel can send what the typed client cannot express: a size without a height,
        // text in place of a bool, an unknown method. The last must come back as not implemented,
        // which is distinct from an error.
        MethodChannel raw(host.messenger(), WindowManager::channelName());
        auto result =
            testing::await(raw.invokeMethod(QStringLiteral("setSize"), QCborMap{{QStringLiteral("width"), 5}}));
        QVERIFY(result && result->isError());
        QCOMPARE(result->code, QStringLiteral("bad_args"));
        result = testing::await(raw.invokeMethod(QStringLiteral("setResizable"), QStringLiteral("no")));
        QVERIFY(result && result->isError());
        result = testing::await(raw.invokeMethod(QStringLiteral("startDragging")));
        QVERIFY(result && result->isNotImplemented());

        // The client throws when nothing answers on the host side.
        BinaryMessenger bare;
        // The temporary client lives to the end of the full expression, and thrown() has finished
        // waiting by then.
        const auto error = thrown(WindowManager(&bare).show());
        QVERIFY(error);
        QCOMPARE(error->code, QStringLiteral("not_implemented"));
    }

    void screenInfoReportsTheScreens()
    {
        HostFixture host;
        ScreenInfo screens(host.messenger());
        const auto all = testing::await(screens.displays());
        QVERIFY(all);
        QCOMPARE(all->size(), QGuiApplication::screens().size());
        const auto primary = testing::await(screens.primaryDisplay());
        QVERIFY(primary);
        QScreen* screen = QGuiApplication::primaryScreen();
        QCOMPARE(primary->name, screen->name());
        QCOMPARE(primary->bounds, screen->geometry());
        QCOMPARE(primary->visibleArea, screen->availableGeometry());
        QCOMPARE(primary->scaleFactor, screen->devicePixelRatio());

        QCursor::setPos(12, 34);
        // Compared with what Qt reports, not with 12, 34, so the test holds wherever the platform
        // really puts the pointer.
        QCOMPARE(testing::await(screens.pointerPosition()), std::optional(QCursor::pos()));
    }

    void urlLauncherOpensAndReports()
    {
        HostFixture host;
        // The slot is looked up by name at run time: renaming openTestUrl() still compiles but
        // breaks this.
        QDesktopServices::setUrlHandler(QStringLiteral("quorvane-test"), this, "openTestUrl");
        UrlLauncher launcher(host.messenger());
        const QUrl url(QStringLiteral("quorvane-test://device/index.html?a=1"));
        QCOMPARE(testing::await(launcher.launchUrl(url)), std::optional(true));
        QCOMPARE(m_openedUrls, QList<QUrl>{url});
        // A relative URL must be answered with false and must not reach the handler, so the count
        // below stays at 1.
        QCOMPARE(testing::await(launcher.launchUrl(QUrl(QStringLiteral("relative/path")))), std::optional(false));
        QCOMPARE(m_openedUrls.size(), 1);
        // The handler is registered for the whole process and points at this object, so it is
        // taken back.
        QDesktopServices::unsetUrlHandler(QStringLiteral("quorvane-test"));
    }

    void fileChooserAnswersWhenTheDialogCloses()
    {
        HostFixture host;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("recording.wav"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();

        FileChooser chooser(host.messenger());
        // Both rounds use one chooser and one window, so the second also shows that a closed
        // dialog does not hinder the next.
        for (const bool accept : {true, false}) {
            auto chosen = testing::start(chooser.openFile(QStringLiteral("Pick one")));
            QFileDialog* dialog = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT(
                (dialog = host.window.findChild<QFileDialog*>(QStringLiteral("fileChooserDialog"))) != nullptr, 2000);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Pick one"));
            QVERIFY(!chosen->finished);
            if (accept) {
                // As a person would: type the path into the dialog's name field.
                auto* nameField = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                QVERIFY(nameField);
                nameField->setText(path);
                // accept() is virtual, so QFileDialog's own version still runs through the base
                // pointer.
                static_cast<QDialog*>(dialog)->accept(); // protected in QFileDialog
            } else {
                dialog->reject();
            }
            QVERIFY(testing::finish(chosen));
            QVERIFY(chosen->value);
            // Two optionals are nested: the outer says that the task finished, the inner holds the
            // choice. A cancelled dialog is a finished task with an empty choice.
            QCOMPARE(*chosen->value, accept ? std::optional(path) : std::nullopt);
            // The old dialog must be gone before the next round, or findChild() could return it
            // again.
            QTRY_VERIFY_WITH_TIMEOUT(!host.window.findChild<QFileDialog*>(), 2000);
        }
    }

private:
    // Filled by openTestUrl() and never cleared; urlLauncherOpensAndReports() relies on it being
    // empty at its start.
    QList<QUrl> m_openedUrls;
};

// The windows need a QApplication, which this macro creates. The moc file is included because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestPlugins)
#include "tst_plugins.moc"
