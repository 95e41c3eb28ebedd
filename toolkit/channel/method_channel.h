#pragma once

// A named channel of method calls on a BinaryMessenger, encoded by StandardMethodCodec.

#include "toolkit/channel/binary_messenger.h"
#include "toolkit/channel/method_codec.h"

#include <QByteArray>
#include <QCborValue>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

namespace toolkit {

// An error reply (or a missing handler) surfaced as an exception by the typed plug-in clients.
class PlatformException : public std::exception
{
public:
    PlatformException(QString code, QString message, QCborValue details = {});
    // Error and not-implemented replies; a success reply is a programming error.
    static PlatformException fromResult(const MethodResult& result, const QString& channel, const QString& method);

    const char* what() const noexcept override;

    QString code;
    QString message;
    QCborValue details;

private:
    QByteArray m_what;
};

class MethodChannel
{
public:
    MethodChannel(BinaryMessenger* messenger, QString name);

    BinaryMessenger* messenger() const { return m_messenger.data(); }
    QString name() const { return m_name; }

    // Never throws. The task holds its own copies, so the channel object may go away while it
    // waits; if the messenger goes away first the result is the error "channel_closed".
    QCoro::Task<MethodResult> invokeMethod(QString method, QCborValue arguments = {}) const;

    // Must be called exactly once, possibly later.
    using ResultSink = std::function<void(MethodResult)>;
    using CallHandler = std::function<void(const MethodCall&, ResultSink)>;
    // The handler stays on the messenger after this object is gone; an empty handler removes it.
    // A message that is not a method call is answered with the error "malformed_call".
    void setMethodCallHandler(CallHandler handler);

private:
    QPointer<BinaryMessenger> m_messenger;
    QString m_name;
};

} // namespace toolkit
