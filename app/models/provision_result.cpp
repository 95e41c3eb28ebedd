#include "app/models/provision_result.h"

#include "app/utils/api_error_text.h"

#include <QJsonValue>

#include <algorithm>

namespace quorvane {

std::optional<QDateTime> parseIsoDateTime(const QString& text)
{
    // Qt reads any number of fraction digits and rounds them to the millisecond.
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (parsed.isValid())
        return parsed;
    // A local time inside a daylight-saving gap is well-formed, but Qt 6.4 calls it invalid. It
    // is read as the clocks read it just before the change, which moves it forward by the gap.
    // The text had no zone when appending one makes it parse.
    const QDateTime asUtc = QDateTime::fromString(text + u'Z', Qt::ISODateWithMs);
    if (!asUtc.isValid())
        return std::nullopt;
    const int offsetBefore = QDateTime(asUtc.date().addDays(-1), asUtc.time(), Qt::LocalTime).offsetFromUtc();
    const QDateTime shifted =
        QDateTime::fromMSecsSinceEpoch(asUtc.toMSecsSinceEpoch() - qint64(offsetBefore) * 1000, Qt::LocalTime);
    if (!shifted.isValid())
        return std::nullopt;
    return shifted;
}

namespace json {

QString requireString(const QJsonObject& object, QLatin1StringView key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        throw ApiException::invalidResponse(QStringLiteral("missing member \"") + key + QStringLiteral("\""));
    if (!it->isString())
        throw ApiException::invalidResponse(QStringLiteral("member \"") + key + QStringLiteral("\" is not a string"));
    return it->toString();
}

QDateTime requireDateTime(const QJsonObject& object, QLatin1StringView key)
{
    const QString text = requireString(object, key);
    if (const auto instant = parseIsoDateTime(text))
        return *instant;
    throw ApiException::invalidResponse(QStringLiteral("member \"") + key +
                                        QStringLiteral("\" is not an ISO 8601 date-time: ") + text);
}

static QString requireCommandText(const QJsonObject& object, QLatin1StringView key)
{
    QString text = requireString(object, key);
    // C0 and C1 controls and DEL: a NUL cuts a command line short, a line break splits it, and
    // neither belongs in a host name, a URL, a route or a key.
    const auto control = [](QChar c) { return c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0); };
    if (std::any_of(text.cbegin(), text.cend(), control))
        throw ApiException::invalidResponse(QStringLiteral("member \"") + key +
                                            QStringLiteral("\" holds a control character"));
    return text;
}

} // namespace json

ProvisionResult ProvisionResult::fromJson(const QJsonObject& object)
{
    using namespace json;
    // The values that reach the VPN client's command line are checked here, before anything is
    // downloaded or installed.
    return ProvisionResult{
        requireCommandText(object, QLatin1StringView("tenant")),
        requireCommandText(object, QLatin1StringView("loginServer")),
        requireCommandText(object, QLatin1StringView("routerAuthKey")),
        requireString(object, QLatin1StringView("mobileAuthKey")),
        requireCommandText(object, QLatin1StringView("pbxSubnetCidr")),
        requireDateTime(object, QLatin1StringView("expiresAt")),
    };
}

} // namespace quorvane
