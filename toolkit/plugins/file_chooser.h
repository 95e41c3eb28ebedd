#pragma once

// An open-file dialog on the host window. The dialog does not block the event loop: the call is
// answered when the user closes it.

#include "toolkit/channel/method_channel.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace toolkit {

class BinaryMessenger;
class PluginRegistrar;

class FileChooser
{
public:
    explicit FileChooser(BinaryMessenger* messenger);

    // The chosen file's path, or nothing when the dialog was cancelled.
    QCoro::Task<std::optional<QString>> openFile(QString title = {});

    static QString channelName();
    static QString pluginName();
    static void registerWith(PluginRegistrar* registrar);

private:
    MethodChannel m_channel;
};

} // namespace toolkit
