// The reading of a backend answer: the body as text by its Content-Type, the three records read
// from the JSON object, and the ISO 8601 dates.
//
// Input: one byte choosing the Content-Type, then the body.

#include "app/models/existing_qr_result.h"
#include "app/models/provision_result.h"
#include "app/models/verify_code_result.h"
#include "app/services/api_service.h"

#include "fuzz_support.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

using namespace quorvane;

namespace {

// Reading a record either gives one or fails as an invalid response; nothing else escapes.
template <typename Read> bool readsOrRefuses(Read read)
{
    try {
        read();
        return true;
    } catch (const ApiException& error) {
        FUZZ_CHECK(error.type() == ApiErrorType::invalidResponse);
        FUZZ_CHECK(error.message().has_value() && !error.message()->isEmpty());
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QByteArray contentTypes[] = {
        "application/json", "application/json; charset=utf-8",           "application/json;charset=\"ISO-8859-7\"",
        "text/plain",       "application/json; charset=no-such-charset", "",
    };
    fuzz::Input input(data, size);
    const QByteArray& contentType = contentTypes[input.byte() % std::size(contentTypes)];
    const QByteArray body = input.rest().toByteArray();

    const QString text = decodeBody(body, contentType);
    FUZZ_CHECK(decodeBody(body, contentType) == text);
    if (contentType.isEmpty() || contentType == "text/plain")
        FUZZ_CHECK(text.size() == body.size()); // Latin-1: one character per byte

    // Dates: whatever parses is a valid instant, and the same text always gives the same one.
    const QString dateText = text.left(64);
    if (const auto date = parseIsoDateTime(dateText)) {
        FUZZ_CHECK(date->isValid());
        FUZZ_CHECK(parseIsoDateTime(dateText) == date);
    }

    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return 0;
    const QJsonObject object = document.object();

    readsOrRefuses([&] {
        const VerifyCodeResult result = VerifyCodeResult::fromJson(object);
        FUZZ_CHECK(result.provision.has_value() != result.actionToken.has_value());
        // The token is passed on exactly as it came, even empty.
        if (result.actionToken) {
            FUZZ_CHECK(object.value(QLatin1String("status")).toString() == QLatin1String("existing"));
            FUZZ_CHECK(*result.actionToken == object.value(QLatin1String("actionToken")).toString());
        }
    });
    readsOrRefuses([&] {
        const ProvisionResult provision = ProvisionResult::fromJson(object);
        FUZZ_CHECK(provision.expiresAt.isValid());
        FUZZ_CHECK(provision.routerHostname() == provision.tenant + QLatin1String("-server"));
        FUZZ_CHECK(provision.tenant == object.value(QLatin1String("tenant")).toString());
        // What reaches the VPN client's command line holds no control character.
        const auto control = [](QChar c) { return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0); };
        for (const QString& value : {provision.tenant, provision.loginServer, provision.routerAuthKey,
                                     provision.pbxSubnetCidr})
            FUZZ_CHECK(std::none_of(value.cbegin(), value.cend(), control));
    });
    readsOrRefuses([&] {
        const ExistingQrResult existing = ExistingQrResult::fromJson(object);
        FUZZ_CHECK(existing.expiresAt.isValid());
    });
    return 0;
}
