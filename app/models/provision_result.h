#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QLatin1StringView>
#include <QString>

#include <optional>

namespace quorvane {

// The provisioning data of a new registration, read from the verify-code answer.
struct ProvisionResult {
    QString tenant;
    QString loginServer;
    QString routerAuthKey;
    QString mobileAuthKey;
    QString pbxSubnetCidr;
    QDateTime expiresAt;

    // The VPN host name of this computer.
    QString routerHostname() const { return tenant + QStringLiteral("-server"); }

    // Throws ApiException (invalidResponse) when a member is missing, not a string, or the date
    // does not parse. Members it does not name are ignored.
    static ProvisionResult fromJson(const QJsonObject& json);

    friend bool operator==(const ProvisionResult&, const ProvisionResult&) = default;
};

// An ISO 8601 date-time: absolute with "Z" or a numeric offset, local time without either.
// Fractions of a second of any length are rounded to the millisecond. Nothing when the text is
// not one.
std::optional<QDateTime> parseIsoDateTime(const QString& text);

namespace json {

// The member as a string; throws ApiException (invalidResponse) when it is missing or not one.
QString requireString(const QJsonObject& object, QLatin1StringView key);
// The member as an ISO 8601 date-time; throws as requireString does, or when it does not parse.
QDateTime requireDateTime(const QJsonObject& object, QLatin1StringView key);

} // namespace json

} // namespace quorvane
