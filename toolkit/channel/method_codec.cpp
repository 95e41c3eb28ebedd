/*
 * Converts calls and results to CBOR bytes and back, keeping no state between calls. Decoding
 * first insists on a single item, then checks the array's size and types before reading it. Bad
 * bytes thus become an empty optional for a call and an error result for a reply.
 */
#include "toolkit/channel/method_codec.h"

#include <QCborArray>
#include <QCborStreamReader>

namespace toolkit {

namespace {

// These tags are part of the wire format, so host and library must agree on them.
constexpr qint64 successTag = 0;
constexpr qint64 errorTag = 1;

// One complete CBOR item and nothing after it.
std::optional<QCborValue> decodeSingleItem(const QByteArray& bytes)
{
    QCborStreamReader reader(bytes);
    QCborValue value = QCborValue::fromCbor(reader);
    // Trailing bytes fail too: a five-byte item in a seven-byte buffer leaves the offset at 5, not
    // 7.
    if (reader.lastError() != QCborError::NoError || reader.currentOffset() != bytes.size())
        return std::nullopt;
    return value;
}

} // namespace

MethodResult MethodResult::success(QCborValue v)
{
    MethodResult r;
    r.kind = Kind::Success;
    r.value = std::move(v);
    return r;
}

MethodResult MethodResult::error(QString code, QString message, QCborValue details)
{
    MethodResult r;
    r.kind = Kind::Error;
    r.code = std::move(code);
    r.message = std::move(message);
    r.details = std::move(details);
    return r;
}

MethodResult MethodResult::notImplemented()
{
    return MethodResult{};
}

QByteArray StandardMethodCodec::encodeMethodCall(const MethodCall& call)
{
    return QCborArray{call.method, call.arguments}.toCborValue().toCbor();
}

std::optional<MethodCall> StandardMethodCodec::decodeMethodCall(const QByteArray& bytes)
{
    const auto item = decodeSingleItem(bytes);
    if (!item || !item->isArray())
        return std::nullopt;
    const QCborArray array = item->toArray();
    // The arguments may be any CBOR value. A call without them carries undefined, so the array
    // still has two elements.
    if (array.size() != 2 || !array.at(0).isString())
        return std::nullopt;
    return MethodCall{array.at(0).toString(), array.at(1)};
}

QByteArray StandardMethodCodec::encodeResult(const MethodResult& result)
{
    switch (result.kind) {
    case MethodResult::Kind::Success:
        return QCborArray{successTag, result.value}.toCborValue().toCbor();
    case MethodResult::Kind::Error:
        return QCborArray{errorTag, result.code, result.message, result.details}.toCborValue().toCbor();
    case MethodResult::Kind::NotImplemented:
        break;
    }
    // An encoded array has at least its header byte, so empty bytes cannot be confused with a
    // success that has no value.
    return {};
}

MethodResult StandardMethodCodec::decodeResult(const QByteArray& bytes)
{
    // Tested before decoding, which would turn empty bytes into "invalid_reply".
    if (bytes.isEmpty())
        return MethodResult::notImplemented();
    const auto item = decodeSingleItem(bytes);
    const QCborArray array = item && item->isArray() ? item->toArray() : QCborArray{};
    if (array.size() == 2 && array.at(0) == QCborValue(successTag))
        return MethodResult::success(array.at(1));
    // An error needs all four elements: [1, code, message] has three and falls through to
    // "invalid_reply".
    if (array.size() == 4 && array.at(0) == QCborValue(errorTag) && array.at(1).isString() && array.at(2).isString())
        return MethodResult::error(array.at(1).toString(), array.at(2).toString(), array.at(3));
    return MethodResult::error(QStringLiteral("invalid_reply"), QStringLiteral("The reply could not be decoded"));
}

} // namespace toolkit
