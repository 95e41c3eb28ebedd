// The program Quorvane: the window, the platform plug-ins and the elevated shell. Everything
// drawn in the window comes from the application library App, loaded from this program's folder
// (from the bundle's Frameworks folder on macOS).

#include "host/app_delegate.h"
#include "host/app_library.h"
#include "host/main_window.h"
#include "toolkit/channel/engine.h"
#include "toolkit/channel/view_controller.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quorvane"));
    // Lets a Linux desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(QUORVANE_DESKTOP_ID));
    const quorvane::AppDelegate delegate;
    delegate.attach(application);

    quorvane::MainWindow window;
    window.prepare();

    const QString library =
        quorvane::appLibraryPath(QCoreApplication::applicationDirPath(), quorvane::currentHostPlatform());
    QString error;
    if (!window.viewController()->engine()->run(library, &error)) {
        const QString line = QStringLiteral("Quorvane: cannot load the application library %1: %2\n")
                                 .arg(QDir::toNativeSeparators(library), error);
        std::fputs(line.toLocal8Bit().constData(), stderr);
        return 1;
    }
    return application.exec();
}
