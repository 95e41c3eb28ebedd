// The library's entry: binds the plug-ins, prepares the window and starts the root.

#include "app/quorvane_app.h"
#include "toolkit/channel/binary_messenger.h"
#include "toolkit/channel/engine.h"
#include "toolkit/channel/method_channel.h"
#include "toolkit/plugins/file_chooser.h"
#include "toolkit/plugins/url_launcher.h"
#include "toolkit/plugins/window_manager.h"
#include "toolkit/navigator.h"
#include "toolkit/theme.h"

#include <QApplication>
#include <QLayout>
#include <QLoggingCategory>
#include <QPointer>
#include <QVBoxLayout>

#include <chrono>
#include <exception>
#include <memory>

Q_LOGGING_CATEGORY(lcStartup, "quorvane.startup", QtWarningMsg)

namespace quorvane {
namespace {

const QSize windowSize(520, 760);

// Plug-ins whose host side must be present before anything runs; a missing one is reported, not fatal.
void bindPlatformPlugins(toolkit::BinaryMessenger* messenger)
{
    const std::pair<const char*, QString> plugins[] = {
        {"file_chooser", toolkit::FileChooser::channelName()},
        {"url_launcher", toolkit::UrlLauncher::channelName()},
    };
    for (const auto& [name, channel] : plugins) {
        if (!messenger->hasHandler(channel))
            qWarning("Could not bind the %s plug-in: no handler registered on channel %s", name,
                     qPrintable(channel));
    }
}

// Window steps, strictly in order; a failing step ends the preparation and is logged.
QCoro::Task<> prepareWindow(std::shared_ptr<toolkit::WindowManager> windows)
{
    try {
        co_await windows->waitUntilReadyToShow();
        if (co_await windows->isFullScreen())
            co_await windows->setFullScreen(false);
        if (co_await windows->isMaximized())
            co_await windows->unmaximize();
        if (co_await windows->isMinimized())
            co_await windows->restore();
        co_await windows->setSize(windowSize, false);
        co_await windows->center();
        co_await windows->setMinimumSize(windowSize);
        co_await windows->setMaximumSize(windowSize);
        co_await windows->setResizable(false);
        co_await windows->setMaximizable(false);
        co_await windows->show();
        co_await windows->focus();
    } catch (const std::exception& e) {
        qWarning("Unhandled error while preparing the window: %s", e.what());
    }
}

// Logs when the first screen is first painted, on the monotonic clock, for start-up measurements.
class FirstFrameProbe final : public QObject
{
public:
    explicit FirstFrameProbe(QWidget* watched)
        : QObject(watched)
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            qCDebug(lcStartup, "first frame painted at monotonic ns %lld",
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }
};

AppServices productionServices(toolkit::BinaryMessenger* messenger)
{
    AppServices services = defaultAppServices();
    auto launcher = std::make_shared<toolkit::UrlLauncher>(messenger);
    services.openUrl = [launcher](QUrl url) { return launcher->launchUrl(std::move(url)); };
    services.installer.hostCall = [messenger = QPointer<toolkit::BinaryMessenger>(messenger)](
                                      QString channel, QString method, QCborValue arguments) {
        return toolkit::MethodChannel(messenger.data(), std::move(channel))
            .invokeMethod(std::move(method), std::move(arguments));
    };
    // Keeping the Mac awake asks for the password through the same channel.
    services.bridgeCheck.hostCall = services.installer.hostCall;
    return services;
}

QCoro::Task<> appMain(QPointer<toolkit::Engine> engine)
{
    toolkit::BinaryMessenger* messenger = engine->messenger();
    bindPlatformPlugins(messenger);

    // The toolkit: theme and fonts, applied once.
    toolkit::theme::apply(*qApp);

    auto windows = std::make_shared<toolkit::WindowManager>(messenger);
    try {
        co_await windows->ensureInitialized();
    } catch (const std::exception& e) {
        qWarning("Could not initialise the window manager: %s", e.what());
        co_return;
    }
    if (!engine)
        co_return;

    // Not awaited: the first screen is built while the window is being prepared.
    prepareWindow(windows);

    QWidget* view = engine->view();
    auto* root = new QuorvaneApp(productionServices(messenger), view);
    if (!view->layout()) {
        auto* layout = new QVBoxLayout(view);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    view->layout()->addWidget(root);
    if (lcStartup().isDebugEnabled())
        new FirstFrameProbe(root->navigator()->top());
    root->show();
}

} // namespace
} // namespace quorvane

extern "C" Q_DECL_EXPORT void quorvane_app_main(toolkit::Engine* engine)
{
    quorvane::appMain(engine);
}
