#include "app/models/existing_qr_result.h"

#include "app/models/provision_result.h"

namespace quorvane {

ExistingQrResult ExistingQrResult::fromJson(const QJsonObject& object)
{
    using namespace json;
    return ExistingQrResult{
        requireString(object, QLatin1StringView("tenant")),
        requireString(object, QLatin1StringView("loginServer")),
        requireString(object, QLatin1StringView("mobileAuthKey")),
        requireDateTime(object, QLatin1StringView("expiresAt")),
    };
}

} // namespace quorvane
