// The CBOR codec of the method channels, fed bytes that did not come from it.
//
// Input: the bytes of a message, read both as a call and as a reply.

#include "toolkit/channel/method_codec.h"

#include "fuzz_support.h"

#include <QCborArray>
#include <QCborMap>

using namespace toolkit;

namespace {

// Equal values, where every NaN is the same NaN: Qt writes any NaN as the one quiet NaN, so a
// payload or a sign does not survive the trip, and QCborValue compares NaNs by their bits.
bool sameValue(const QCborValue& a, const QCborValue& b)
{
    if (a.isDouble() && b.isDouble() && qIsNaN(a.toDouble()) && qIsNaN(b.toDouble()))
        return true;
    if (a.isArray() && b.isArray()) {
        const QCborArray x = a.toArray();
        const QCborArray y = b.toArray();
        return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), sameValue);
    }
    if (a.isMap() && b.isMap()) {
        const QCborMap x = a.toMap();
        const QCborMap y = b.toMap();
        return x.size() == y.size() &&
               std::equal(x.constBegin(), x.constEnd(), y.constBegin(), [](const auto& p, const auto& q) {
                   return sameValue(p.first, q.first) && sameValue(p.second, q.second);
               });
    }
    if (a.isTag() && b.isTag())
        return a.tag() == b.tag() && sameValue(a.taggedValue(), b.taggedValue());
    return a == b;
}

bool sameResult(const MethodResult& a, const MethodResult& b)
{
    return a.kind == b.kind && sameValue(a.value, b.value) && a.code == b.code && a.message == b.message &&
           sameValue(a.details, b.details);
}

void checkCall(const QByteArray& bytes)
{
    const std::optional<MethodCall> call = StandardMethodCodec::decodeMethodCall(bytes);
    if (!call)
        return;
    // Exactly one item: anything after it makes the message invalid.
    FUZZ_CHECK(!StandardMethodCodec::decodeMethodCall(bytes + '\0'));

    const QByteArray encoded = StandardMethodCodec::encodeMethodCall(*call);
    const std::optional<MethodCall> again = StandardMethodCodec::decodeMethodCall(encoded);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->method == call->method);
    FUZZ_CHECK(sameValue(again->arguments, call->arguments));
    FUZZ_CHECK(StandardMethodCodec::encodeMethodCall(*again) == encoded);
}

void checkResult(const QByteArray& bytes)
{
    const MethodResult result = StandardMethodCodec::decodeResult(bytes);
    FUZZ_CHECK(bytes.isEmpty() == result.isNotImplemented());
    const QLatin1String invalid("invalid_reply");
    if (!result.isNotImplemented() && result.code != invalid) {
        // The bytes were one whole reply, so one byte more is not.
        const MethodResult longer = StandardMethodCodec::decodeResult(bytes + '\0');
        FUZZ_CHECK(longer.isError() && longer.code == invalid);
    }

    // Whatever came out, an invalid reply included, survives its own encoding.
    const QByteArray encoded = StandardMethodCodec::encodeResult(result);
    const MethodResult again = StandardMethodCodec::decodeResult(encoded);
    FUZZ_CHECK(sameResult(again, result));
    FUZZ_CHECK(StandardMethodCodec::encodeResult(again) == encoded);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    checkCall(bytes);
    checkResult(bytes);
    return 0;
}
