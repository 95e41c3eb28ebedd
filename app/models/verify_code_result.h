#pragma once

#include "app/models/provision_result.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace quorvane {

// The outcome of a successful code check: exactly one of the two is present.
struct VerifyCodeResult {
    // A new registration.
    std::optional<ProvisionResult> provision;
    // The address already has a registration; the token authorizes the calls on it.
    std::optional<QString> actionToken;

    // Throws ApiException (invalidResponse) when the object holds neither a token under
    // "status": "existing" nor the provisioning data.
    static VerifyCodeResult fromJson(const QJsonObject& json);

    friend bool operator==(const VerifyCodeResult&, const VerifyCodeResult&) = default;
};

} // namespace quorvane
