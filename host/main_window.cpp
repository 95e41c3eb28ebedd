#include "host/main_window.h"

#include "host/elevated_shell.h"
#include "host/shell_runner.h"
#include "toolkit/channel/engine.h"
#include "toolkit/channel/view_controller.h"
#include "toolkit/plugins/file_chooser.h"
#include "toolkit/plugins/screen_info.h"
#include "toolkit/plugins/url_launcher.h"
#include "toolkit/plugins/window_manager.h"

namespace quorvane {

MainWindow::MainWindow(QWidget* parent) : MainWindow(defaultShellRunner(), parent) {}

MainWindow::MainWindow(std::unique_ptr<ShellRunner> runner, QWidget* parent)
    : QMainWindow(parent), m_runner(std::move(runner))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Quorvane"));
    // The frame before the library sets its own size.
    resize(800, 600);
}

MainWindow::~MainWindow() = default;

void MainWindow::prepare()
{
    if (m_viewController)
        return;

    m_viewController = new toolkit::ViewController;
    const QRect frame = geometry();
    setCentralWidget(m_viewController);
    // Attaching the controller must not move or resize the window.
    setGeometry(frame);
    update();

    using namespace toolkit;
    FileChooser::registerWith(m_viewController->registrarForPlugin(FileChooser::pluginName()));
    ScreenInfo::registerWith(m_viewController->registrarForPlugin(ScreenInfo::pluginName()));
    UrlLauncher::registerWith(m_viewController->registrarForPlugin(UrlLauncher::pluginName()));
    WindowManager::registerWith(m_viewController->registrarForPlugin(WindowManager::pluginName()));

    // Owned by the engine: it serves the channel for the engine's whole life.
    Engine* engine = m_viewController->engine();
    m_elevatedShell = new ElevatedShell(std::move(m_runner), engine);
    m_elevatedShell->install(engine->messenger());
    // QMainWindow has no preparation step of its own to chain to.
}

} // namespace quorvane
