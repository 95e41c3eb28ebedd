#pragma once

// Shared by the plug-ins: the client side's call-or-throw and the host side's argument reading.

#include "toolkit/channel/method_channel.h"

#include <QCborMap>
#include <QCborValue>
#include <QSize>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>

namespace toolkit::plugin_support {

// The success value; an error or not-implemented reply is thrown as PlatformException.
QCoro::Task<QCborValue> invokeOrThrow(MethodChannel channel, QString method, QCborValue arguments = {});

MethodResult badArguments(const QString& expected);

std::optional<QString> textArgument(const QCborValue& arguments, const QString& key);
std::optional<QSize> sizeArgument(const QCborValue& arguments);
QCborMap sizeArguments(QSize size);

} // namespace toolkit::plugin_support
