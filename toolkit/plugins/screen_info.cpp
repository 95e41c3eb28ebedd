/*
 * Reports the displays and the pointer position over a method channel. On the answering side
 * handle() reads Qt's current screens and cursor and encodes them as CBOR maps; on the asking side
 * three coroutines send a method name, wait, and decode the reply. The encode and decode helpers
 * come in pairs and must keep the same keys. A rectangle or point without its numbers ends in a
 * PlatformException, thrown to whoever awaits the task.
 */
#include "toolkit/plugins/screen_info.h"

#include "toolkit/channel/plugin_registrar.h"
#include "toolkit/plugins/plugin_support.h"

#include <QCborArray>
#include <QCborMap>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace toolkit {

using namespace plugin_support;

namespace {

QCborMap encodeRect(const QRect& r)
{
    return QCborMap{{QStringLiteral("x"), r.x()},
                    {QStringLiteral("y"), r.y()},
                    {QStringLiteral("width"), r.width()},
                    {QStringLiteral("height"), r.height()}};
}

// An absent key reads as an undefined value, so it fails the integer test and throws rather than
// passing for 0.
int intOf(const QCborMap& map, const QString& key)
{
    const QCborValue v = map.value(key);
    if (!v.isInteger())
        throw PlatformException(QStringLiteral("bad_reply"), QStringLiteral("Missing number %1").arg(key));
    return static_cast<int>(v.toInteger());
}

// A value that is not a map turns into an empty one here, so intOf() throws on x.
QRect decodeRect(const QCborValue& value)
{
    const QCborMap m = value.toMap();
    return {intOf(m, QStringLiteral("x")), intOf(m, QStringLiteral("y")), intOf(m, QStringLiteral("width")),
            intOf(m, QStringLiteral("height"))};
}

// The id is the screen's place in QGuiApplication::screens() at the time of the call, so it can
// name another display once screens come or go.
QCborMap encodeDisplay(const QScreen* screen, int index)
{
    return QCborMap{{QStringLiteral("id"), QString::number(index)},
                    {QStringLiteral("name"), screen->name()},
                    {QStringLiteral("bounds"), encodeRect(screen->geometry())},
                    {QStringLiteral("visibleArea"), encodeRect(screen->availableGeometry())},
                    {QStringLiteral("scaleFactor"), screen->devicePixelRatio()}};
}

// The two rectangles are required. An absent id or name becomes an empty text, and an absent scale
// factor becomes 1.0.
Display decodeDisplay(const QCborValue& value)
{
    if (!value.isMap())
        throw PlatformException(QStringLiteral("bad_reply"), QStringLiteral("A display is not a map"));
    const QCborMap m = value.toMap();
    return Display{m.value(QStringLiteral("id")).toString(), m.value(QStringLiteral("name")).toString(),
                   decodeRect(m.value(QStringLiteral("bounds"))), decodeRect(m.value(QStringLiteral("visibleArea"))),
                   m.value(QStringLiteral("scaleFactor")).toDouble(1.0)};
}

void handle(const MethodCall& call, const MethodChannel::ResultSink& sink)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (call.method == QLatin1String("displays")) {
        QCborArray all;
        for (int i = 0; i < screens.size(); ++i)
            all.append(encodeDisplay(screens.at(i), i));
        sink(MethodResult::success(all));
    } else if (call.method == QLatin1String("primaryDisplay")) {
        QScreen* primary = QGuiApplication::primaryScreen();
        if (!primary)
            return sink(MethodResult::error(QStringLiteral("no_display"), QStringLiteral("There is no display")));
        // Looked up in the same list that the displays method numbers, so both give the primary
        // display the same id: second in the list is 1.
        sink(MethodResult::success(encodeDisplay(primary, static_cast<int>(screens.indexOf(primary)))));
    } else if (call.method == QLatin1String("pointerPosition")) {
        const QPoint p = QCursor::pos();
        sink(MethodResult::success(QCborMap{{QStringLiteral("x"), p.x()}, {QStringLiteral("y"), p.y()}}));
    } else {
        sink(MethodResult::notImplemented());
    }
}

// A reply that is not an array gives an empty list, but one bad entry throws and the whole list is
// lost.
QCoro::Task<QList<Display>> allDisplays(MethodChannel channel)
{
    auto pending = invokeOrThrow(channel, QStringLiteral("displays"));
    const QCborValue value = co_await pending;
    QList<Display> displays;
    for (const QCborValue& item : value.toArray())
        displays.append(decodeDisplay(item));
    co_return displays;
}

QCoro::Task<Display> mainDisplay(MethodChannel channel)
{
    auto pending = invokeOrThrow(channel, QStringLiteral("primaryDisplay"));
    const QCborValue value = co_await pending;
    co_return decodeDisplay(value);
}

QCoro::Task<QPoint> cursorPoint(MethodChannel channel)
{
    auto pending = invokeOrThrow(channel, QStringLiteral("pointerPosition"));
    const QCborValue value = co_await pending;
    const QCborMap m = value.toMap();
    co_return QPoint(intOf(m, QStringLiteral("x")), intOf(m, QStringLiteral("y")));
}

} // namespace

ScreenInfo::ScreenInfo(BinaryMessenger* messenger) : m_channel(messenger, channelName()) {}

QString ScreenInfo::channelName()
{
    return QStringLiteral("toolkit/screen_info");
}

QString ScreenInfo::pluginName()
{
    return QStringLiteral("ScreenInfoPlugin");
}

void ScreenInfo::registerWith(PluginRegistrar* registrar)
{
    MethodChannel(registrar->messenger(), channelName()).setMethodCallHandler(handle);
}

QCoro::Task<QList<Display>> ScreenInfo::displays()
{
    // The coroutine holds its own copy of the channel, so this object is not used during the wait.
    return allDisplays(m_channel);
}

QCoro::Task<Display> ScreenInfo::primaryDisplay()
{
    return mainDisplay(m_channel);
}

QCoro::Task<QPoint> ScreenInfo::pointerPosition()
{
    return cursorPoint(m_channel);
}

} // namespace toolkit
