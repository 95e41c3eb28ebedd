#pragma once

// The one encoding that host and library speak over a channel. A call is a CBOR array
// [method, arguments]; a reply is [0, value] for success or [1, code, message, details] for an
// error. Not-implemented is the empty message, so a channel without a handler needs no codec.

#include <QByteArray>
#include <QCborValue>
#include <QString>

#include <optional>

namespace toolkit {

struct MethodCall {
    QString method;
    QCborValue arguments;
};

struct MethodResult {
    enum class Kind { Success, Error, NotImplemented };
    Kind kind = Kind::NotImplemented;
    QCborValue value;   // Success
    QString code;       // Error
    QString message;    // Error
    QCborValue details; // Error

    static MethodResult success(QCborValue v = {});
    static MethodResult error(QString code, QString message, QCborValue details = {});
    static MethodResult notImplemented();

    bool isSuccess() const { return kind == Kind::Success; }
    bool isError() const { return kind == Kind::Error; }
    bool isNotImplemented() const { return kind == Kind::NotImplemented; }
};

class StandardMethodCodec
{
public:
    static QByteArray encodeMethodCall(const MethodCall& call);
    // Nothing when the bytes are not exactly one well-formed call.
    static std::optional<MethodCall> decodeMethodCall(const QByteArray& bytes);

    static QByteArray encodeResult(const MethodResult& result);
    // A reply that cannot be decoded comes back as the error "invalid_reply".
    static MethodResult decodeResult(const QByteArray& bytes);
};

} // namespace toolkit
