#include "app/models/verify_code_result.h"

#include "app/utils/api_error_text.h"

namespace quorvane {

VerifyCodeResult VerifyCodeResult::fromJson(const QJsonObject& object)
{
    if (object.value(QLatin1StringView("status")) != QJsonValue(QStringLiteral("existing")))
        return VerifyCodeResult{ProvisionResult::fromJson(object), std::nullopt};
    // The token's form is the backend's business: it goes back unchanged, even empty.
    return VerifyCodeResult{std::nullopt, json::requireString(object, QLatin1StringView("actionToken"))};
}

} // namespace quorvane
