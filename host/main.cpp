// The program Quorvane: the window, the platform plug-ins and the elevated shell. Everything
// drawn in the window comes from the application library App, loaded from this program's folder
// (from the bundle's Frameworks folder on macOS). When App cannot be loaded the person is told why,
// and the support log keeps it.

#include "host/app_delegate.h"
#include "host/app_library.h"
#include "host/load_failure.h"
#include "host/main_window.h"
#include "toolkit/channel/engine.h"
#include "toolkit/channel/view_controller.h"
#include "toolkit/quit_signals.h"
#include "toolkit/support_log.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLocale>

#include <thread>

int main(int argc, char* argv[])
{
    // App and what it links (Qt Network among them) are loaded while the application object is
    // made, which mostly waits on the window system; the engine then finds App loaded. Both take
    // the program's folder from the system, so they name the same file.
    const quorvane::HostPlatform platform = quorvane::currentHostPlatform();
    const QString programDir = quorvane::programDirectory();
    std::jthread early;
    if (!programDir.isEmpty())
        early = quorvane::loadEarly(quorvane::appLibraryFile(programDir, platform));

    QApplication application(argc, argv);
    // A logout or `kill` ends the program through its quit, which removes the key's file.
    toolkit::quitOnTerminationSignals();
    // The system's font configuration is read the first time text is measured, which the first
    // screen does at once; reading it here, on a thread of its own, overlaps it with loading App.
    // So does finding the application font's fallbacks, which the database keeps for every thread.
    // Joined before the application object goes.
    const std::jthread fonts([] {
        QFontDatabase::families();
        QFontMetricsF(QFont()).height();
    });
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
    // Lets a Linux desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(QUORVANE_DESKTOP_ID));
    const quorvane::AppDelegate delegate;
    delegate.attach(application);

    quorvane::MainWindow window;
    window.prepare();

    const QString library =
        quorvane::appLibraryPath(programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir, platform);
    if (early.joinable())
        early.join();
    QString error;
    if (!window.viewController()->engine()->run(library, &error)) {
        quorvane::reportAppLoadFailure(library, error, quorvane::hostLanguage(QLocale::system().uiLanguages()),
                                       toolkit::SupportLog::defaultFolder());
        return 1;
    }
    return application.exec();
}
