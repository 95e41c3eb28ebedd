#pragma once

// Opens a URL with the desktop's default handler (the browser, for web addresses).

#include "toolkit/channel/method_channel.h"

#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

namespace toolkit {

class BinaryMessenger;
class PluginRegistrar;

class UrlLauncher
{
public:
    explicit UrlLauncher(BinaryMessenger* messenger);

    // Whether the desktop accepted the URL.
    QCoro::Task<bool> launchUrl(QUrl url);

    static QString channelName();
    static QString pluginName();
    static void registerWith(PluginRegistrar* registrar);

private:
    MethodChannel m_channel;
};

} // namespace toolkit
