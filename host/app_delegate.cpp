#include "host/app_delegate.h"

#include <QGuiApplication>

namespace quorvane {

void AppDelegate::attach(QGuiApplication& application) const
{
    application.setQuitOnLastWindowClosed(shouldTerminateAfterLastWindowClosed());
}

} // namespace quorvane
