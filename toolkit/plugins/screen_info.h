#pragma once

// The displays and the pointer position, as the host's window system reports them.

#include "toolkit/channel/method_channel.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <qcoro/qcorotask.h>

namespace toolkit {

class BinaryMessenger;
class PluginRegistrar;

struct Display {
    QString id;
    QString name;
    QRect bounds;
    QRect visibleArea; // without the menu bar, dock and panels
    qreal scaleFactor = 1.0;
};

class ScreenInfo
{
public:
    explicit ScreenInfo(BinaryMessenger* messenger);

    QCoro::Task<QList<Display>> displays();
    QCoro::Task<Display> primaryDisplay();
    QCoro::Task<QPoint> pointerPosition();

    static QString channelName();
    static QString pluginName();
    static void registerWith(PluginRegistrar* registrar);

private:
    MethodChannel m_channel;
};

} // namespace toolkit
