#pragma once

// Carries raw messages between the library and the host inside one process. Delivery always goes
// through the event loop and copies the bytes, so neither side can observe re-entrancy or share
// memory with the other: the same guarantees a messenger across a real process boundary gives.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

namespace toolkit {

class BinaryMessenger final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BinaryMessenger)

public:
    // Answers a message. Only the first call counts; a reply that is dropped unanswered is sent as
    // the empty reply (not implemented) so the sender never waits forever.
    using Reply = std::function<void(const QByteArray&)>;
    using Handler = std::function<void(const QByteArray& message, Reply reply)>;

    explicit BinaryMessenger(QObject* parent = nullptr);

    // An empty handler removes the channel's handler.
    void setMessageHandler(const QString& channel, Handler handler);
    bool hasHandler(const QString& channel) const;

    // The handler runs on a later turn of the event loop, and so does `reply`. A channel without
    // a handler gets the empty reply.
    void send(const QString& channel, const QByteArray& message, Reply reply = {});

private:
    void deliver(const QString& channel, const QByteArray& message, const Reply& reply);

    QHash<QString, Handler> m_handlers;
};

} // namespace toolkit
