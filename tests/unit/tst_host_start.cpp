#include "channel_await.h"

#include "host/app_delegate.h"
#include "host/elevated_shell.h"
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
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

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

    // The program loads App at run time from its own folder; without it, it says so in one line.
    void programWithoutTheLibraryExitsWithOneLine()
    {
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("Quorvane"));
        QVERIFY(QFile::copy(QStringLiteral(QUORVANE_PROGRAM), program));

        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The toolkit library is still found; only App is missing from the program's folder.
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(TOOLKIT_DIR));
        QTemporaryDir runtime;
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        process.setProcessEnvironment(env);
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(program, {});
        QVERIFY(finished.wait(30000));

        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY(process.exitCode() != 0);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        const QString error = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(error.count(QLatin1Char('\n')) == 1 && error.endsWith(QLatin1Char('\n')), qPrintable(error));
        const QString expectedStart =
            QStringLiteral("Quorvane: cannot load the application library ") + dir.filePath(QStringLiteral("App: "));
        QVERIFY2(error.startsWith(expectedStart), qPrintable(error));
    }
};

QTEST_MAIN(TestHostStart)
#include "tst_host_start.moc"
