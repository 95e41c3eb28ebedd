/*
 * Carries byte messages to one handler per channel and brings the answer back, both through the
 * event loop. send() queues deliver(), which looks up the handler and gives it a Reply backed by a
 * shared PendingReply; that object queues the sender's callback. So neither the handler nor the
 * callback runs inside the call that caused it, and a sender's callback is called at most once.
 */
#include "toolkit/channel/binary_messenger.h"

#include <QLoggingCategory>
#include <QPointer>

#include <memory>

namespace toolkit {

namespace {

Q_LOGGING_CATEGORY(lcMessenger, "quorvane.toolkit.messenger")

QByteArray deepCopy(const QByteArray& bytes)
{
    // Building from pointer and size forces storage of its own, so bytes that merely wrap a
    // caller's buffer stay valid until the queued call runs.
    return QByteArray(bytes.constData(), bytes.size());
}

// Shared by every copy of the Reply handed to a handler: the first answer wins, and the last copy
// to go away answers with the empty reply if nobody did.
class PendingReply
{
public:
    PendingReply(QPointer<BinaryMessenger> messenger, QString channel, BinaryMessenger::Reply reply)
        : m_messenger(std::move(messenger)), m_channel(std::move(channel)), m_reply(std::move(reply))
    {
    }
    // A copy would carry its own m_answered and could answer the same message a second time;
    // sharing goes through the shared_ptr instead.
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    ~PendingReply()
    {
        if (!m_answered && m_reply) {
            qCWarning(lcMessenger) << "handler of" << m_channel << "dropped its reply unanswered";
            answer(QByteArray());
        }
    }

    void answer(const QByteArray& bytes)
    {
        if (m_answered) {
            qCWarning(lcMessenger) << "handler of" << m_channel << "replied more than once";
            return;
        }
        // Set before the checks below, so an answer counts even when there is no callback or the
        // messenger is gone. If a handler answers "a" and then "b", the sender gets "a" and "b" is
        // only logged.
        m_answered = true;
        if (!m_reply || !m_messenger)
            return;
        QMetaObject::invokeMethod(
            m_messenger.data(), [reply = m_reply, copy = deepCopy(bytes)] { reply(copy); }, Qt::QueuedConnection);
    }

private:
    QPointer<BinaryMessenger> m_messenger;
    QString m_channel;
    BinaryMessenger::Reply m_reply;
    bool m_answered = false;
};

} // namespace

BinaryMessenger::BinaryMessenger(QObject* parent) : QObject(parent) {}

void BinaryMessenger::setMessageHandler(const QString& channel, Handler handler)
{
    // An empty handler unregisters the channel; a new one replaces the old.
    if (handler)
        m_handlers.insert(channel, std::move(handler));
    else
        m_handlers.remove(channel);
}

bool BinaryMessenger::hasHandler(const QString& channel) const
{
    return m_handlers.contains(channel);
}

void BinaryMessenger::send(const QString& channel, const QByteArray& message, Reply reply)
{
    // The handler is looked up on delivery, so one registered after send() but before the event
    // loop gets here still receives the message.
    QMetaObject::invokeMethod(
        this, [this, channel, copy = deepCopy(message), reply = std::move(reply)] { deliver(channel, copy, reply); },
        Qt::QueuedConnection);
}

void BinaryMessenger::deliver(const QString& channel, const QByteArray& message, const Reply& reply)
{
    auto pending = std::make_shared<PendingReply>(QPointer<BinaryMessenger>(this), channel, reply);
    // A copy: the handler may replace or remove itself while it runs.
    const Handler handler = m_handlers.value(channel);
    if (!handler) {
        // Answered explicitly, so that the destructor does not log a dropped reply when no handler
        // was there to drop it.
        pending->answer(QByteArray());
        return;
    }
    handler(message, [pending](const QByteArray& bytes) { pending->answer(bytes); });
}

} // namespace toolkit
