#include "channel_await.h"

#include "host/app_delegate.h"
#include "host/elevated_shell.h"
#include "host/load_failure.h"
#include "host/main_window.h"
#include "host/shell_runner.h"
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
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

using namespace quorvane;

class TestHostStart final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void appDelegateAnswersYesToBoth()
    {
        const AppDelegate delegate;
        QVERIFY(delegate.shouldTerminateAfterLastWindowClosed());
        QVERIFY(delegate.supportsSecureRestorableState());
        QGuiApplication::setQuitOnLastWindowClosed(false);
        delegate.attach(*qApp);
        QVERIFY(QGuiApplication::quitOnLastWindowClosed());
    }

    void preparationKeepsTheFrameAndRegistersEverything()
    {
        MainWindow window(std::make_unique<PkexecRunner>(
            PkexecRunner::Options{QStringLiteral(STAND_INS_DIR "/pkexec"), QStringLiteral("/bin/sh")}));
        window.setGeometry(40, 50, 640, 480);
        const QRect frame = window.geometry();
        window.prepare();

        toolkit::ViewController* controller = window.viewController();
        QVERIFY(controller);
        QCOMPARE(window.centralWidget(), controller);
        QCOMPARE(window.geometry(), frame);
        QVERIFY(!window.isVisible()); // the library shows it once it is sized
        QCOMPARE(controller->registeredPlugins(),
                 (QStringList{toolkit::FileChooser::pluginName(), toolkit::ScreenInfo::pluginName(),
                              toolkit::UrlLauncher::pluginName(), toolkit::WindowManager::pluginName()}));
        toolkit::BinaryMessenger* messenger = controller->engine()->messenger();
        for (const QString& channel : {toolkit::FileChooser::channelName(), toolkit::ScreenInfo::channelName(),
                                       toolkit::UrlLauncher::channelName(), toolkit::WindowManager::channelName()})
            QVERIFY2(messenger->hasHandler(channel), qPrintable(channel));

        // The elevated shell answers on the engine's messenger.
        toolkit::MethodChannel shell(messenger, ElevatedShell::channelName());
        const auto result = testing::await(shell.invokeMethod(
            QStringLiteral("run"), QCborMap{{QStringLiteral("command"), QStringLiteral("echo ready")},
                                            {QStringLiteral("prompt"), QStringLiteral("p")}}));
        QVERIFY(result && result->isSuccess());
        QCOMPARE(result->value.toString(), QStringLiteral("ready"));

        window.prepare(); // once only
        QCOMPARE(window.viewController(), controller);
    }

    // App that dyld (here the ELF loader) refuses: the person sees why in their language, and the
    // support log keeps it.
    void loadFailureIsShownAndLogged_data()
    {
        QTest::addColumn<QStringList>("systemLanguages");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("logSentence");
        QTest::addColumn<QString>("button");
        QTest::newRow("English") << QStringList{QStringLiteral("en-GB")} << QStringLiteral("Quorvane cannot open")
                                 << QStringLiteral("The application library could not be loaded: ")
                                 << QStringLiteral("Close");
        QTest::newRow("Greek") << QStringList{QStringLiteral("el-GR"), QStringLiteral("en-US")}
                               << QStringLiteral("Το Quorvane δεν μπορεί να ανοίξει")
                               << QStringLiteral("Η βιβλιοθήκη της εφαρμογής δεν φορτώθηκε: ")
                               << QStringLiteral("Κλείσιμο");
        QTest::newRow("neither: English")
            << QStringList{QStringLiteral("de-DE")} << QStringLiteral("Quorvane cannot open")
            << QStringLiteral("The application library could not be loaded: ") << QStringLiteral("Close");
    }

    void loadFailureIsShownAndLogged()
    {
        QFETCH(const QStringList, systemLanguages);
        QFETCH(const QString, title);
        QFETCH(const QString, logSentence);
        QFETCH(const QString, button);
        QTemporaryDir dir;
        const QString library = dir.filePath(QStringLiteral("App"));
        plantBrokenLibrary(dir.filePath(QStringLiteral("libApp.so")));
        MainWindow window;
        window.prepare();
        QString reason;
        QVERIFY(!window.viewController()->engine()->run(library, &reason));
        QVERIFY(!reason.isEmpty());

        struct Seen {
            QString title, text, details, defaultButton;
            bool closed = false;
        } seen;
        // The box is modal: look at it and press its button from inside its own event loop.
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&seen] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || seen.closed)
                return;
            seen = {box->windowTitle(), box->text(), box->informativeText(),
                    box->defaultButton() ? box->defaultButton()->text() : QString()};
            seen.closed = true;
            QTest::keyClick(box, Qt::Key_Return);
        });
        poll.start();
        const QString logFolder = dir.filePath(QStringLiteral("state/quorvane/logs"));
        reportAppLoadFailure(library, reason, hostLanguage(systemLanguages), logFolder);
        poll.stop();

        QVERIFY(seen.closed);
        QCOMPARE(seen.title, title);
        QVERIFY(!seen.text.isEmpty());
        QCOMPARE(seen.defaultButton, button);
        const QString logPath = logFolder + QStringLiteral("/Quorvane.log");
        QVERIFY2(seen.details.contains(reason), qPrintable(seen.details));
        QVERIFY2(seen.details.contains(logPath), qPrintable(seen.details));
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString logged = QString::fromUtf8(log.readAll());
        QVERIFY2(logged.contains(logSentence + library + u'\n'), qPrintable(logged));
        QVERIFY2(logged.contains(reason), qPrintable(logged));
        QVERIFY2(logged.endsWith(QStringLiteral("\n\n")), qPrintable(logged));
    }

    // The program itself: with App missing or broken it says so on standard error, writes the
    // support log in the system's language, and waits with the box open for the person.
    void programWithoutAWorkingLibraryTellsThePerson_data()
    {
        QTest::addColumn<bool>("broken");
        QTest::addColumn<QByteArray>("lang");
        QTest::addColumn<QString>("logSentence");
        QTest::newRow("missing, English system")
            << false << QByteArray("en_US.UTF-8") << QStringLiteral("The application library could not be loaded: ");
        QTest::newRow("broken, Greek system")
            << true << QByteArray("el_GR.UTF-8") << QStringLiteral("Η βιβλιοθήκη της εφαρμογής δεν φορτώθηκε: ");
    }

    void programWithoutAWorkingLibraryTellsThePerson()
    {
        QFETCH(const bool, broken);
        QFETCH(const QByteArray, lang);
        QFETCH(const QString, logSentence);
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("Quorvane"));
        QVERIFY(QFile::copy(QStringLiteral(QUORVANE_PROGRAM), program));
        if (broken)
            plantBrokenLibrary(dir.filePath(QStringLiteral("libApp.so")));

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The toolkit library is still found; only App is missing from the program's folder or broken.
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(TOOLKIT_DIR));
        QTemporaryDir runtime;
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
        for (const QString& name :
             {QStringLiteral("LC_ALL"), QStringLiteral("LC_MESSAGES"), QStringLiteral("LANGUAGE")})
            env.remove(name);
        env.insert(QStringLiteral("LANG"), QString::fromLatin1(lang));
        process.setProcessEnvironment(env);
        process.start(program, {});
        QVERIFY(process.waitForStarted(10000));

        const QString logPath = dir.filePath(QStringLiteral("state/quorvane/logs/Quorvane.log"));
        QString logged;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QFile log(logPath);
                logged = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
                return logged.endsWith(QStringLiteral("\n\n"));
            }(),
            30000);
        const QString library = dir.filePath(QStringLiteral("App"));
        QVERIFY2(logged.contains(logSentence + library + u'\n'), qPrintable(logged));
        QByteArray error;
        QTRY_VERIFY_WITH_TIMEOUT((error += process.readAllStandardError()).endsWith('\n'), 10000);
        const QString expectedStart =
            QStringLiteral("Quorvane: cannot load the application library ") + library + QStringLiteral(": ");
        QVERIFY2(QString::fromLocal8Bit(error).startsWith(expectedStart), error.constData());
        // One line of ours; Qt's platform plug-in may add its own as the message box shows.
        QCOMPARE(error.count("Quorvane: "), 1);

        // The message box keeps the program until the person closes it.
        QTest::qWait(300);
        QCOMPARE(process.state(), QProcess::Running);
        process.kill();
        QVERIFY(process.waitForFinished(10000));
    }

    // A logout, a shutdown or `kill` ends the real program through its quit, not on the spot.
    void terminationSignalsEndTheProgramThroughItsQuit_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("TERM") << int(SIGTERM);
        QTest::newRow("HUP") << int(SIGHUP);
        QTest::newRow("INT") << int(SIGINT);
    }
    void terminationSignalsEndTheProgramThroughItsQuit()
    {
        QFETCH(int, signal);
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // A folder a run that ended abruptly left: the start's sweep removing it says App runs.
        QProcess ended;
        ended.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
        QVERIFY(ended.waitForFinished());
        const QString stale = dir.filePath(
            QStringLiteral("quorvane-key.%1.abcDEF").arg(QString::fromLatin1(ended.readAllStandardOutput().trimmed())));
        QVERIFY(QDir().mkpath(stale));
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("TMPDIR"), dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        env.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QUORVANE_PROGRAM), {});
        QVERIFY(process.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(stale), 30000);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
        QVERIFY(process.waitForFinished(5000));
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
    }

private:
    // Not a library at all: the loader refuses it with a reason of its own.
    static void plantBrokenLibrary(const QString& path)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("\x7f"
                              "ELF but nothing else of a library\n"));
    }
};

QTEST_MAIN(TestHostStart)
#include "tst_host_start.moc"
