/*
 * Controls the window around a view through a method channel. The WindowManager methods send a
 * name and arguments through invokeVoid() or invokeBool(); registerWith() sets up one
 * WindowManagerHost, whose handle() finds the view's current window, acts on it and answers. The
 * host remembers the last size limits it was given, because making the window fixed overwrites
 * them. waitUntilReadyToShow can be answered later, through an AttachWatch, while the other calls
 * are answered before handle() returns. Failures come back as error replies and are thrown where
 * the task is awaited.
 */
#include "toolkit/plugins/window_manager.h"

#include "toolkit/channel/plugin_registrar.h"
#include "toolkit/plugins/plugin_support.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <memory>

namespace toolkit {

using namespace plugin_support;

namespace {

// Drops the reply's value; an error reply still throws out of the co_await.
QCoro::Task<> invokeVoid(MethodChannel channel, QString method, QCborValue arguments = {})
{
    auto pending = invokeOrThrow(std::move(channel), std::move(method), std::move(arguments));
    co_await pending;
}

QCoro::Task<bool> invokeBool(MethodChannel channel, QString method)
{
    auto pending = invokeOrThrow(channel, method);
    const QCborValue value = co_await pending;
    // A reply of another type throws, since toBool() would quietly read it as false.
    if (!value.isBool())
        throw PlatformException(QStringLiteral("bad_reply"), QStringLiteral("%1 did not answer a bool").arg(method));
    co_return value.toBool();
}

// Answers once the view's controller has been put into a host window.
class AttachWatch final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AttachWatch)

public:
    // Being a child of the controller, the watch is deleted with it.
    AttachWatch(QWidget* controller, std::function<void()> onAttached)
        : QObject(controller), m_onAttached(std::move(onAttached))
    {
        controller->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // ParentChange arrives after the new parent is set. Being taken out of a window also sends
        // it, but with no parent, and then the watch goes on waiting.
        if (event->type() == QEvent::ParentChange && static_cast<QWidget*>(watched)->parentWidget()) {
            m_onAttached();
            // Deferred, since the object is still inside its own event filter.
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> m_onAttached;
};

// The host side. It works on whatever top-level window holds the view at the time of a call.
class WindowManagerHost
{
public:
    explicit WindowManagerHost(QWidget* view) : m_view(view) {}

    void handle(const MethodCall& call, const MethodChannel::ResultSink& sink)
    {
        // window() gives the view itself when it has no parent, so this is null only when the view
        // has been deleted.
        QWidget* window = m_view ? m_view->window() : nullptr;
        if (!window) {
            sink(MethodResult::error(QStringLiteral("no_window"), QStringLiteral("The view is gone")));
            return;
        }
        const QString& m = call.method;
        const QCborValue& args = call.arguments;
        const auto state = window->windowState();

        if (m == QLatin1String("ensureInitialized")) {
            sink(MethodResult::success());
        } else if (m == QLatin1String("waitUntilReadyToShow")) {
            waitUntilReadyToShow(sink);
        } else if (m == QLatin1String("isFullScreen")) {
            sink(MethodResult::success(state.testFlag(Qt::WindowFullScreen)));
        } else if (m == QLatin1String("setFullScreen")) {
            if (!args.isBool())
                return sink(badArguments(QStringLiteral("a bool")));
            // Only the full-screen flag changes. A maximized window keeps its maximized flag
            // meanwhile, so leaving full screen returns it to maximized.
            window->setWindowState(args.toBool() ? state | Qt::WindowFullScreen : state & ~Qt::WindowFullScreen);
            sink(MethodResult::success());
        } else if (m == QLatin1String("isMaximized")) {
            sink(MethodResult::success(state.testFlag(Qt::WindowMaximized)));
        } else if (m == QLatin1String("unmaximize")) {
            window->setWindowState(state & ~Qt::WindowMaximized);
            sink(MethodResult::success());
        } else if (m == QLatin1String("isMinimized")) {
            sink(MethodResult::success(state.testFlag(Qt::WindowMinimized)));
        } else if (m == QLatin1String("restore")) {
            window->setWindowState(state & ~Qt::WindowMinimized);
            sink(MethodResult::success());
        } else if (m == QLatin1String("setSize")) {
            const auto size = sizeArgument(args);
            if (!size)
                return sink(badArguments(QStringLiteral("width and height")));
            window->resize(*size);
            sink(MethodResult::success());
        } else if (m == QLatin1String("center")) {
            center(window);
            sink(MethodResult::success());
        } else if (m == QLatin1String("setMinimumSize") || m == QLatin1String("setMaximumSize")) {
            const auto size = sizeArgument(args);
            if (!size)
                return sink(badArguments(QStringLiteral("width and height")));
            if (m == QLatin1String("setMinimumSize")) {
                // Kept so that setResizable(true) can put the limit back after a fixed size
                // replaced it.
                m_minimum = *size;
                window->setMinimumSize(*size);
            } else {
                m_maximum = *size;
                window->setMaximumSize(*size);
            }
            sink(MethodResult::success());
        } else if (m == QLatin1String("setResizable")) {
            if (!args.isBool())
                return sink(badArguments(QStringLiteral("a bool")));
            setResizable(window, args.toBool());
            sink(MethodResult::success());
        } else if (m == QLatin1String("setMaximizable")) {
            if (!args.isBool())
                return sink(badArguments(QStringLiteral("a bool")));
            setMaximizable(window, args.toBool());
            sink(MethodResult::success());
        } else if (m == QLatin1String("show")) {
            // show() alone leaves a minimized window minimized, so the flag is cleared first.
            if (state.testFlag(Qt::WindowMinimized))
                window->setWindowState(state & ~Qt::WindowMinimized);
            window->show();
            window->raise();
            window->activateWindow();
            sink(MethodResult::success());
        } else if (m == QLatin1String("focus")) {
            window->activateWindow();
            // A control that already holds the window's focus keeps it; the window takes it only
            // if there is none.
            if (!window->focusWidget())
                window->setFocus(Qt::ActiveWindowFocusReason);
            sink(MethodResult::success());
        } else {
            sink(MethodResult::notImplemented());
        }
    }

private:
    // m_view is not null here, as handle() has checked it. With the view in a controller that has
    // no parent yet, the answer waits until the controller is put into one; with no controller, or
    // one already placed, it goes out at once.
    void waitUntilReadyToShow(const MethodChannel::ResultSink& sink)
    {
        QWidget* controller = m_view->parentWidget();
        if (controller && !controller->parentWidget()) {
            // This method returns before the callback runs, so the sink is copied and the view is
            // held weakly. Once attached, the call is answered even if the view is gone by then.
            new AttachWatch(controller, [self = QPointer<QWidget>(m_view), sink] {
                if (self)
                    applyPendingLayout(self->window());
                sink(MethodResult::success());
            });
            return;
        }
        applyPendingLayout(m_view->window());
        sink(MethodResult::success());
    }

    static void applyPendingLayout(QWidget* window)
    {
        // Styles and fonts change size hints, so polishing comes before the layout is activated.
        window->ensurePolished();
        if (window->layout())
            window->layout()->activate();
    }

    static void center(QWidget* window)
    {
        // The pointer can be outside every screen, hence the fallback to the primary one. Without
        // any screen the window stays put and the call still succeeds.
        QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (!screen)
            return;
        const QRect area = screen->availableGeometry();
        const QSize frame = window->frameGeometry().size();
        // move() places the frame, so the frame's size is used. With an area at 0,25 of 1440 by
        // 875 and an 800 by 600 frame, x = 0 + 640 / 2 = 320 and y = 25 + 275 / 2 = 162, the half
        // dropped. A frame larger than the area gets a negative offset and sticks out on both
        // sides.
        window->move(area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 2);
    }

    void setResizable(QWidget* window, bool resizable)
    {
        if (resizable) {
            // setFixedSize() below replaces both limits, so they are restored from the remembered
            // ones, which start out as Qt's defaults and mean no limit.
            window->setMinimumSize(m_minimum);
            window->setMaximumSize(m_maximum);
            window->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        } else {
            // Equal limits are what window managers honour as "cannot be resized".
            window->setFixedSize(window->size());
            window->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        }
    }

    static void setMaximizable(QWidget* window, bool maximizable)
    {
        Qt::WindowFlags flags = window->windowFlags();
        // Without CustomizeWindowHint the window system picks the buttons and ignores ours.
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
        flags.setFlag(Qt::WindowMaximizeButtonHint, maximizable);
        flags.setFlag(Qt::WindowFullscreenButtonHint, maximizable);
        // Asking again for the same setting ends here and spares a shown window the hiding.
        if (flags == window->windowFlags())
            return;
        // Before the window system has the window, the flags are only recorded, and it takes them when
        // it makes the window. setWindowFlags would reparent the window to itself and so restyle every
        // widget already built in it: a tenth of the work before the first frame.
        if (!window->testAttribute(Qt::WA_WState_Created)) {
            window->overrideWindowFlags(flags);
            return;
        }
        // Changing the flags hides a shown window.
        const bool wasVisible = window->isVisible();
        window->setWindowFlags(flags);
        if (wasVisible)
            window->show();
    }

    QPointer<QWidget> m_view;
    QSize m_minimum{0, 0};
    QSize m_maximum{QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
};

} // namespace

WindowManager::WindowManager(BinaryMessenger* messenger) : m_channel(messenger, channelName()) {}

QString WindowManager::channelName()
{
    return QStringLiteral("toolkit/window_manager");
}

QString WindowManager::pluginName()
{
    return QStringLiteral("WindowManagerPlugin");
}

void WindowManager::registerWith(PluginRegistrar* registrar)
{
    // The handler's shared pointer keeps the host, and with it the remembered limits, alive
    // between calls.
    auto host = std::make_shared<WindowManagerHost>(registrar->view());
    MethodChannel(registrar->messenger(), channelName())
        .setMethodCallHandler(
            [host](const MethodCall& call, MethodChannel::ResultSink sink) { host->handle(call, sink); });
}

QCoro::Task<> WindowManager::ensureInitialized()
{
    return invokeVoid(m_channel, QStringLiteral("ensureInitialized"));
}

// Completes once the controller sits in a parent, so the code that puts it there must not await
// this first.
QCoro::Task<> WindowManager::waitUntilReadyToShow()
{
    return invokeVoid(m_channel, QStringLiteral("waitUntilReadyToShow"));
}

QCoro::Task<bool> WindowManager::isFullScreen()
{
    return invokeBool(m_channel, QStringLiteral("isFullScreen"));
}

QCoro::Task<> WindowManager::setFullScreen(bool fullScreen)
{
    return invokeVoid(m_channel, QStringLiteral("setFullScreen"), fullScreen);
}

QCoro::Task<bool> WindowManager::isMaximized()
{
    return invokeBool(m_channel, QStringLiteral("isMaximized"));
}

QCoro::Task<> WindowManager::unmaximize()
{
    return invokeVoid(m_channel, QStringLiteral("unmaximize"));
}

QCoro::Task<bool> WindowManager::isMinimized()
{
    return invokeBool(m_channel, QStringLiteral("isMinimized"));
}

QCoro::Task<> WindowManager::restore()
{
    return invokeVoid(m_channel, QStringLiteral("restore"));
}

QCoro::Task<> WindowManager::setSize(QSize size, bool animate)
{
    QCborMap args = sizeArguments(size);
    args.insert(QStringLiteral("animate"), animate);
    return invokeVoid(m_channel, QStringLiteral("setSize"), args);
}

QCoro::Task<> WindowManager::center()
{
    return invokeVoid(m_channel, QStringLiteral("center"));
}

// A negative side, or one above QWIDGETSIZE_MAX, is refused by the host and throws from the task.
QCoro::Task<> WindowManager::setMinimumSize(QSize size)
{
    return invokeVoid(m_channel, QStringLiteral("setMinimumSize"), sizeArguments(size));
}

QCoro::Task<> WindowManager::setMaximumSize(QSize size)
{
    return invokeVoid(m_channel, QStringLiteral("setMaximumSize"), sizeArguments(size));
}

// Passing false freezes the window at the size it has when the host handles the call, so set the
// size first.
QCoro::Task<> WindowManager::setResizable(bool resizable)
{
    return invokeVoid(m_channel, QStringLiteral("setResizable"), resizable);
}

QCoro::Task<> WindowManager::setMaximizable(bool maximizable)
{
    return invokeVoid(m_channel, QStringLiteral("setMaximizable"), maximizable);
}

QCoro::Task<> WindowManager::show()
{
    return invokeVoid(m_channel, QStringLiteral("show"));
}

// Unlike show(), the host's handling neither shows a hidden window nor clears the minimized flag.
QCoro::Task<> WindowManager::focus()
{
    return invokeVoid(m_channel, QStringLiteral("focus"));
}

} // namespace toolkit

#include "window_manager.moc"
