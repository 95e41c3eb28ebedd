/*
 * Turns channel replies into values or exceptions for the asking side, and picks checked text and
 * sizes out of call arguments for the answering side. The readers return an empty optional instead
 * of throwing, so a handler can reply with badArguments().
 */
#include "toolkit/plugins/plugin_support.h"

#include <QWidget>

namespace toolkit::plugin_support {

// Parameters are taken by value so the coroutine frame owns them across the co_await; the name is
// needed again for the exception.
QCoro::Task<QCborValue> invokeOrThrow(MethodChannel channel, QString method, QCborValue arguments)
{
    auto pending = channel.invokeMethod(method, std::move(arguments));
    MethodResult result = co_await pending;
    if (!result.isSuccess())
        throw PlatformException::fromResult(result, channel.name(), method);
    co_return std::move(result.value);
}

MethodResult badArguments(const QString& expected)
{
    return MethodResult::error(QStringLiteral("bad_args"), QStringLiteral("Expected %1").arg(expected));
}

std::optional<QString> textArgument(const QCborValue& arguments, const QString& key)
{
    const QCborValue value = arguments.isMap() ? arguments.toMap().value(key) : QCborValue();
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QSize> sizeArgument(const QCborValue& arguments)
{
    if (!arguments.isMap())
        return std::nullopt;
    const QCborMap map = arguments.toMap();
    const QCborValue width = map.value(QStringLiteral("width"));
    const QCborValue height = map.value(QStringLiteral("height"));
    if (!width.isInteger() || !height.isInteger())
        return std::nullopt;
    const qint64 w = width.toInteger();
    const qint64 h = height.toInteger();
    // The range is checked in 64 bits before the narrowing: 4294967296 would turn into 0 as an
    // int. Zero itself passes.
    if (w < 0 || h < 0 || w > QWIDGETSIZE_MAX || h > QWIDGETSIZE_MAX)
        return std::nullopt;
    return QSize(static_cast<int>(w), static_cast<int>(h));
}

// An invalid QSize() goes out as -1 by -1, which sizeArgument() refuses.
QCborMap sizeArguments(QSize size)
{
    return QCborMap{{QStringLiteral("width"), size.width()}, {QStringLiteral("height"), size.height()}};
}

} // namespace toolkit::plugin_support
