#pragma once

// What a host-side plug-in gets when it registers: the messenger to install its channel on, the
// view the library draws into and the window around it. Owned by the view controller.

#include <QString>

class QWidget;

namespace toolkit {

class BinaryMessenger;
class ViewController;

class PluginRegistrar
{
public:
    PluginRegistrar(ViewController* controller, QString pluginName);
    PluginRegistrar(const PluginRegistrar&) = delete;
    PluginRegistrar& operator=(const PluginRegistrar&) = delete;

    BinaryMessenger* messenger() const;
    QWidget* view() const;
    // The top-level window holding the view at the time of the call.
    QWidget* window() const;
    QString pluginName() const { return m_pluginName; }

private:
    ViewController* m_controller;
    QString m_pluginName;
};

} // namespace toolkit
