/*
 * Turns method calls into messages and replies into results, for both ends of a channel. The
 * sending side encodes the call and parks its coroutine on a shared slot, which is filled by the
 * decoded reply or by the messenger's end, whichever comes first. The receiving side wraps a
 * handler so that it sees decoded calls and its results go back encoded. Failures travel as
 * results; PlatformException makes one throwable.
 */
#include "toolkit/channel/method_channel.h"

#include <QCoreApplication>

#include <coroutine>
#include <memory>
#include <optional>

namespace toolkit {

namespace {

// Where a reply meets the coroutine waiting for it. Shared by the reply callback, the watch on
// the messenger's destruction and the awaiter, since any of them may outlive the others.
struct ReplySlot {
    std::optional<MethodResult> result;
    std::coroutine_handle<> waiter;
    QMetaObject::Connection messengerGone;

    // The first result wins and later ones are dropped, so the coroutine is resumed at most once.
    // With no waiter yet, the result stays in the slot and await_ready() skips the suspension.
    void complete(MethodResult r)
    {
        if (result)
            return;
        QObject::disconnect(messengerGone);
        result = std::move(r);
        // The handle leaves the slot first, because the coroutine runs on inside this call and may
        // finish and free its frame.
        if (waiter)
            std::exchange(waiter, {}).resume();
    }
};

struct ReplyAwaiter {
    std::shared_ptr<ReplySlot> slot;

    bool await_ready() const noexcept { return slot->result.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { slot->waiter = handle; }
    // Moves the result out, so a slot is good for one await. The optional still counts as filled,
    // and complete() keeps refusing later results.
    MethodResult await_resume() { return std::move(*slot->result); }
};

MethodResult channelClosed()
{
    return MethodResult::error(QStringLiteral("channel_closed"), QStringLiteral("The channel's messenger is gone"));
}

std::shared_ptr<ReplySlot> sendCall(BinaryMessenger* messenger, const QString& channel, const MethodCall& call)
{
    auto slot = std::make_shared<ReplySlot>();
    // The messenger drops queued replies when it dies; answer the waiter on a later turn instead,
    // never from inside the messenger's destructor.
    slot->messengerGone = QObject::connect(messenger, &QObject::destroyed, QCoreApplication::instance(), [slot] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [slot] { slot->complete(channelClosed()); }, Qt::QueuedConnection);
    });
    // The empty reply decodes to not-implemented and completes the slot like any other.
    messenger->send(channel, StandardMethodCodec::encodeMethodCall(call),
                    [slot](const QByteArray& reply) { slot->complete(StandardMethodCodec::decodeResult(reply)); });
    return slot;
}

QCoro::Task<MethodResult> invoke(QPointer<BinaryMessenger> messenger, QString channel, MethodCall call)
{
    if (!messenger)
        co_return channelClosed();
    // Named, not `co_await ReplyAwaiter{...}`: GCC 12 destroys such a braced temporary twice.
    ReplyAwaiter reply{sendCall(messenger.data(), channel, call)};
    MethodResult result = co_await reply;
    co_return result;
}

} // namespace

// what() must return a pointer that lives as long as the exception, so the text is built once
// here, as in "channel_closed: The channel's messenger is gone". It reads the members, since the
// parameters are already moved from, and so relies on m_what being declared after them.
PlatformException::PlatformException(QString code_, QString message_, QCborValue details_)
    : code(std::move(code_)), message(std::move(message_)), details(std::move(details_)),
      m_what((code + QStringLiteral(": ") + message).toUtf8())
{
}

PlatformException PlatformException::fromResult(const MethodResult& result, const QString& channel,
                                                const QString& method)
{
    if (result.isError())
        return PlatformException(result.code, result.message, result.details);
    if (result.isNotImplemented())
        return PlatformException(
            QStringLiteral("not_implemented"),
            QStringLiteral("No implementation found for method %1 on channel %2").arg(method, channel));
    return PlatformException(QStringLiteral("unexpected_success"),
                             QStringLiteral("Method %1 on channel %2 succeeded").arg(method, channel));
}

const char* PlatformException::what() const noexcept
{
    return m_what.constData();
}

MethodChannel::MethodChannel(BinaryMessenger* messenger, QString name) : m_messenger(messenger), m_name(std::move(name))
{
}

QCoro::Task<MethodResult> MethodChannel::invokeMethod(QString method, QCborValue arguments) const
{
    // Handed to a free coroutine, because the frame of a coroutine member would refer back to this
    // object.
    return invoke(m_messenger, m_name, MethodCall{std::move(method), std::move(arguments)});
}

void MethodChannel::setMethodCallHandler(CallHandler handler)
{
    if (!m_messenger)
        return;
    if (!handler) {
        m_messenger->setMessageHandler(m_name, {});
        return;
    }
    m_messenger->setMessageHandler(m_name, [handler = std::move(handler)](const QByteArray& message,
                                                                          BinaryMessenger::Reply reply) {
        const auto call = StandardMethodCodec::decodeMethodCall(message);
        if (!call) {
            reply(StandardMethodCodec::encodeResult(MethodResult::error(
                QStringLiteral("malformed_call"), QStringLiteral("The message is not a method call"))));
            return;
        }
        // The sink owns the reply, so a handler that drops its sink unanswered gives the caller
        // not-implemented.
        handler(*call,
                [reply = std::move(reply)](MethodResult result) { reply(StandardMethodCodec::encodeResult(result)); });
    });
}

} // namespace toolkit
