#pragma once

// The one main window. It shows nothing of its own: prepare() gives it the view controller whose
// engine runs the application library, registers the plug-ins and installs the elevated shell.
// The library sizes, centres and shows the window through the window-manager plug-in.

#include <QMainWindow>

#include <memory>

namespace toolkit {
class ViewController;
}

namespace quorvane {

class ElevatedShell;
class ShellRunner;

class MainWindow final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    // The platform's runner for elevated commands.
    explicit MainWindow(QWidget* parent = nullptr);
    explicit MainWindow(std::unique_ptr<ShellRunner> runner, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Runs once; later calls do nothing.
    void prepare();

    toolkit::ViewController* viewController() const { return m_viewController; }
    ElevatedShell* elevatedShell() const { return m_elevatedShell; }

private:
    std::unique_ptr<ShellRunner> m_runner;
    toolkit::ViewController* m_viewController = nullptr;
    ElevatedShell* m_elevatedShell = nullptr;
};

} // namespace quorvane
