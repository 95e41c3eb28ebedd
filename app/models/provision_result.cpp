#include "app/models/provision_result.h"

#include "app/utils/api_error_text.h"
#include "app/utils/local_subnet.h"

#include "build_settings.h"

#include <QHostAddress>
#include <QJsonValue>
#include <QUrl>

#include <algorithm>
#include <array>
#include <optional>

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

namespace {

[[noreturn]] void refuse(QLatin1StringView key, const QString& why)
{
    throw ApiException::invalidResponse(QStringLiteral("member \"") + key + QStringLiteral("\" ") + why);
}

bool isLoopbackHost(const QString& host)
{
    const QHostAddress address(host);
    return host == QLatin1String("localhost") || (!address.isNull() && address.isLoopback());
}

// A build whose backend is on loopback (a test's) may get a control server there over plain http.
bool loopbackHttpAllowed()
{
    const QUrl backend(QString::fromUtf8(build::backendUrl));
    return backend.scheme() == QLatin1String("http") && isLoopbackHost(backend.host());
}

void checkLoginServer(const QString& text)
{
    const QLatin1StringView key("loginServer");
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        refuse(key, QStringLiteral("is not a URL with a host"));
    const bool https = url.scheme() == QLatin1String("https");
    const bool loopbackHttp =
        url.scheme() == QLatin1String("http") && isLoopbackHost(url.host()) && loopbackHttpAllowed();
    if (!https && !loopbackHttp)
        refuse(key, QStringLiteral("is not an https URL"));
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        refuse(key, QStringLiteral("holds a user name, a query or a fragment"));
}

// One decimal octet as a person writes it: no sign, no leading zero, at most 255.
std::optional<int> octet(QStringView text)
{
    if (text.isEmpty() || text.size() > 3 || (text.size() > 1 && text.front() == u'0'))
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value <= 255 ? std::optional<int>(value) : std::nullopt;
}

// Exactly one /24 of a private range (10/8, 172.16/12, 192.168/16), written as the network itself.
void checkSubnet(const QString& text)
{
    const QLatin1StringView key("pbxSubnetCidr");
    const QStringView view(text);
    if (!view.endsWith(QLatin1String("/24")))
        refuse(key, QStringLiteral("is not one IPv4 /24"));
    const QList<QStringView> parts = view.first(view.size() - 3).split(u'.');
    std::array<int, 4> o{};
    if (parts.size() != 4)
        refuse(key, QStringLiteral("is not one IPv4 /24"));
    for (int i = 0; i < 4; ++i) {
        const std::optional<int> value = octet(parts.at(i));
        if (!value)
            refuse(key, QStringLiteral("is not one IPv4 /24"));
        o[size_t(i)] = *value;
    }
    if (o[3] != 0)
        refuse(key, QStringLiteral("is not the network address of its /24"));
    if (!isPrivateIPv4(view.first(view.size() - 3).toString()))
        refuse(key, QStringLiteral("is not a private network"));
}

// The computer's VPN host name is the tenant with "-server": it must be one plain DNS label.
void checkTenant(const QString& tenant, const QString& hostname)
{
    const auto plain = [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-'; };
    if (tenant.isEmpty() || tenant.front() == u'-' || hostname.size() > 63 ||
        !std::all_of(tenant.cbegin(), tenant.cend(), plain))
        refuse(QLatin1StringView("tenant"),
               QStringLiteral("does not make a host name of lower-case letters, digits and hyphens of at most 63 "
                              "characters"));
}

} // namespace

ProvisionResult ProvisionResult::fromJson(const QJsonObject& object)
{
    using namespace json;
    // The values that reach the VPN client's command line and the phone's QR code are checked
    // here, before anything is downloaded or installed.
    ProvisionResult result{
        requireCommandText(object, QLatin1StringView("tenant")),
        requireCommandText(object, QLatin1StringView("loginServer")),
        requireCommandText(object, QLatin1StringView("routerAuthKey")),
        requireString(object, QLatin1StringView("mobileAuthKey")),
        requireCommandText(object, QLatin1StringView("pbxSubnetCidr")),
        requireDateTime(object, QLatin1StringView("expiresAt")),
    };
    checkTenant(result.tenant, result.routerHostname());
    checkLoginServer(result.loginServer);
    checkSubnet(result.pbxSubnetCidr);
    return result;
}

} // namespace quorvane
