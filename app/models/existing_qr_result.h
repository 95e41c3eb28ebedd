#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace quorvane {

// What showing an existing registration's QR code again needs; the fields mean what they mean
// in ProvisionResult.
struct ExistingQrResult {
    QString tenant;
    QString loginServer;
    QString mobileAuthKey;
    QDateTime expiresAt;

    // Throws ApiException (invalidResponse) as ProvisionResult::fromJson does.
    static ExistingQrResult fromJson(const QJsonObject& json);

    friend bool operator==(const ExistingQrResult&, const ExistingQrResult&) = default;
};

} // namespace quorvane
