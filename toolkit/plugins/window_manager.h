#pragma once

// The main window's geometry and visibility, driven by the library through the host.
//
// "Ready to show" means: the view sits in a host window (the host has finished preparing it) and
// that window's pending layout has been applied, so a size set next is not undone by a late
// layout pass. Sizes are the window's content size in logical pixels; centring places the frame
// in the middle of the available geometry of the screen under the pointer, else the primary one.

#include "toolkit/channel/method_channel.h"

#include <QSize>
#include <QString>
#include <qcoro/qcorotask.h>

namespace toolkit {

class BinaryMessenger;
class PluginRegistrar;

class WindowManager
{
public:
    explicit WindowManager(BinaryMessenger* messenger);

    // Each call awaits the host; an error reply throws PlatformException.
    QCoro::Task<> ensureInitialized();
    QCoro::Task<> waitUntilReadyToShow();
    QCoro::Task<bool> isFullScreen();
    QCoro::Task<> setFullScreen(bool fullScreen);
    QCoro::Task<bool> isMaximized();
    QCoro::Task<> unmaximize();
    QCoro::Task<bool> isMinimized();
    QCoro::Task<> restore();
    // The host does not animate; `animate` is accepted for the call's sake.
    QCoro::Task<> setSize(QSize size, bool animate = false);
    QCoro::Task<> center();
    QCoro::Task<> setMinimumSize(QSize size);
    QCoro::Task<> setMaximumSize(QSize size);
    QCoro::Task<> setResizable(bool resizable);
    QCoro::Task<> setMaximizable(bool maximizable);
    // Restores a minimised window, shows it, raises it and makes it the active window.
    QCoro::Task<> show();
    QCoro::Task<> focus();

    static QString channelName();
    static QString pluginName();
    // Host side.
    static void registerWith(PluginRegistrar* registrar);

private:
    MethodChannel m_channel;
};

} // namespace toolkit
