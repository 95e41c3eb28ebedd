#include "app/models/verify_code_result.h"

#include "app/utils/api_error_text.h"

namespace quorvane {

VerifyCodeResult VerifyCodeResult::fromJson(const QJsonObject& object)
{
    if (object.value(QLatin1StringView("status")) != QJsonValue(QStringLiteral("existing")))
        return VerifyCodeResult{ProvisionResult::fromJson(object), std::nullopt};
    QString token = json::requireString(object, QLatin1StringView("actionToken"));
    // An empty token could authorize nothing: every later call on the registration would fail
    // as an expired session, so the answer is refused here where the user can still retry.
    if (token.isEmpty())
        throw ApiException::invalidResponse(QStringLiteral("member \"actionToken\" is empty"));
    return VerifyCodeResult{std::nullopt, std::move(token)};
}

} // namespace quorvane
