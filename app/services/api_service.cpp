/*
 * Sends the registration backend's requests and turns the answers into result objects or
 * ApiExceptions. A public call builds its JSON body, awaits post and maps the status to a result
 * or an error. post settles the proxy, runs the exchange through m_client and reports transport
 * failures as network errors. The proxy choice is kept in a shared slot that calls fill when it is
 * empty and read afterwards. Since a call may outlive the service, post copies what it needs
 * before waiting, and dispose makes pending calls fail.
 */
#include "app/services/api_service.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QStringDecoder>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <utility>

namespace quorvane {

namespace {

using Answer = ApiService::Answer;

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// The replace handler matters for malformed text: dump would by default throw on invalid UTF-8,
// whereas here such bytes are written as U+FFFD.
QByteArray encode(const nlohmann::ordered_json& body)
{
    // Compact, members in insertion order, UTF-8 as is.
    const std::string text = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

QByteArray emailBody(const QString& email)
{
    nlohmann::ordered_json body;
    body["email"] = utf8(email);
    return encode(body);
}

QByteArray actionBody(const QString& email, const QString& actionToken)
{
    nlohmann::ordered_json body;
    body["email"] = utf8(email);
    body["actionToken"] = utf8(actionToken);
    return encode(body);
}

// Treats an empty text like a missing one, so verifyBody leaves the member out instead of sending
// "".
bool isPresent(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// With only a port of 21 known, the body ends in "pbx":{"pbxPort":21}; with no value known at all,
// the pbx member is left out entirely.
QByteArray verifyBody(const QString& email, const QString& code, const std::optional<QString>& pbxHost,
                      const std::optional<QString>& pbxUser, std::optional<int> pbxPort,
                      const std::optional<QString>& pbxAutorecordsPath, const QString& pbxModel)
{
    nlohmann::ordered_json pbx = nlohmann::ordered_json::object();
    if (isPresent(pbxHost))
        pbx["pbxHost"] = utf8(*pbxHost);
    if (isPresent(pbxUser))
        pbx["pbxUser"] = utf8(*pbxUser);
    if (pbxPort)
        pbx["pbxPort"] = *pbxPort;
    if (isPresent(pbxAutorecordsPath))
        pbx["pbxAutorecordsPath"] = utf8(*pbxAutorecordsPath);
    if (!pbxModel.isEmpty())
        pbx["pbxModel"] = utf8(pbxModel);

    nlohmann::ordered_json body;
    body["email"] = utf8(email);
    body["code"] = utf8(code);
    if (!pbx.empty())
        body["pbx"] = std::move(pbx);
    return encode(body);
}

// The JSON object of a 200 answer; throws invalidResponse otherwise.
QJsonObject readObject(const Answer& answer)
{
    // QJsonDocument reads UTF-8 only, so a body in another charset is decoded and encoded again
    // first. The offset in the message below therefore counts bytes of that re-encoded text, not
    // of the raw body.
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(decodeBody(answer.body, answer.contentType).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw ApiException::invalidResponse(
            QStringLiteral("malformed JSON at offset %1: %2").arg(error.offset).arg(error.errorString()));
    // Well-formed JSON can still be an array, which the fromJson readers could not use.
    if (!document.isObject())
        throw ApiException::invalidResponse(QStringLiteral("the answer is not a JSON object"));
    return document.object();
}

ApiException httpError(const Answer& answer)
{
    return ApiException::httpError(answer.status, decodeBody(answer.body, answer.contentType));
}

QString closedText()
{
    return QStringLiteral("the backend client is closed");
}

// Keeps the body, except a 200's when the caller reads nothing from it: the action is done, and a
// body that would fail the reading (compressed, too long) must not make it look undone.
class AnswerSink final : public HttpBodySink
{
public:
    explicit AnswerSink(bool skipSuccessBody) : m_skipSuccessBody(skipSuccessBody) {}
    Choice begin(const HttpResponseHead& head) override
    {
        return m_skipSuccessBody && head.status == 200 ? Choice::skip : Choice::read;
    }
    // No size is checked here; post sets the limit through maxBodyBytes.
    std::optional<QString> write(QByteArrayView bytes) override
    {
        m_body.append(bytes);
        return std::nullopt;
    }
    // Moves the bytes out and leaves the sink empty, so a second call returns nothing.
    QByteArray take() { return std::exchange(m_body, {}); }

private:
    bool m_skipSuccessBody;
    QByteArray m_body;
};

} // namespace

QString decodeBody(const QByteArray& body, const QByteArray& contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    const QByteArray mediaType = parts.value(0).trimmed().toLower();
    std::optional<QByteArray> charset;
    // Part 0 is the media type, so parameters start at 1, and the first charset wins. For
    // text/html; Charset="utf-8" the name is compared in lower case and the quotes are stripped,
    // which gives utf-8.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.first(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parameter.sliced(equals + 1).trimmed();
        // The size check keeps a lone quote from counting as both the opening and the closing one,
        // which would ask for a slice of length -1.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.sliced(1, value.size() - 2);
        charset = value;
        break;
    }
    if (!charset)
        return mediaType == "application/json" ? QString::fromUtf8(body) : QString::fromLatin1(body);
    QStringDecoder decoder(charset->constData());
    if (!decoder.isValid())
        return QString::fromLatin1(body);
    return decoder.decode(body);
}

ApiService::ApiService(ApiSettings settings, QObject* parent) : QObject(parent), m_settings(std::move(settings)) {}

ApiService::~ApiService()
{
    dispose();
}

void ApiService::dispose()
{
    // Calls in flight wake at once and fail; so does every later one.
    m_client.close();
}

QCoro::Task<ApiService::Answer> ApiService::post(QString path, QByteArray body, bool successBodyUnread)
{
    // From the first wait on, the service may be gone: only locals are used.
    const QString baseUrl = m_settings.baseUrl;
    if (m_client.isClosed())
        throw ApiException::network(closedText(), baseUrl);
    // Strict parsing reports a malformed base URL as an error instead of quietly correcting it.
    const QUrl url(baseUrl + path, QUrl::StrictMode);
    if (!url.isValid())
        throw ApiException::network(QStringLiteral("malformed URL: ") + url.errorString(), baseUrl);

    // Once per service; the service may be gone when the lookup ends.
    const std::shared_ptr<std::optional<ProxyChoice>> proxy = m_proxy;
    // Calls started together may each find the slot empty and each do a lookup. The first to
    // finish stores its choice and the second test keeps it, so they all go on with the same one.
    // The shared_ptr copy keeps the slot alive even if the service is destroyed meanwhile.
    if (!*proxy) {
        const QPointer<ApiService> self(this);
        auto lookup = lookUpProxy(url, m_settings.proxyLookupLimit, m_settings.proxyQuery);
        ProxyChoice choice = co_await lookup;
        if (!*proxy)
            *proxy = std::move(choice);
        // self has to be tested first, since m_client is a member of the service that may be gone.
        if (!self || m_client.isClosed())
            throw ApiException::network(closedText(), baseUrl);
    }

    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
    HttpOptions options;
    // Members may still be read here: if the lookup waited, the check above has thrown when the
    // service no longer existed. After the next wait they must not be touched.
    options.tlsConfiguration = m_settings.tlsConfiguration;
    options.totalTimeout = m_settings.timeout;
    options.maxBodyBytes = m_settings.maxBodyBytes;
    options.overBound = HttpResponseReader::OverBound::fail;
    options.proxy = (*proxy)->proxy;
    // The exchange writes to this sink by pointer. It lives in the coroutine's frame and so lasts
    // until the exchange has been awaited.
    AnswerSink sink(successBodyUnread);
    auto exchange = m_client.send(std::move(request), std::move(options), &sink);
    std::optional<HttpResponse> response;
    std::optional<QString> failure;
    try {
        response = co_await exchange;
    } catch (const HttpError& error) {
        failure = error.kind() == HttpFailure::cancelled ? closedText() : error.message();
    }
    // Past this point response is set, because the try block either assigned it or recorded a
    // failure; exceptions other than HttpError leave directly.
    if (failure)
        throw ApiException::network(*failure, baseUrl);
    // A missing Content-Type becomes an empty one, which decodeBody reads as Latin-1.
    co_return Answer{response->head.status, response->head.value("Content-Type").value_or(QByteArray()), sink.take()};
}

// Parameters are taken by value so that the coroutine owns them across its waits. Only 200 counts
// as success; a 204, for example, throws as well.
QCoro::Task<> ApiService::requestCode(QString email)
{
    const Answer answer = co_await post(QStringLiteral("/api/request-code"), emailBody(email), true);
    if (answer.status != 200)
        throw httpError(answer);
}

QCoro::Task<VerifyCodeResult> ApiService::verifyCode(QString email, QString code, std::optional<QString> pbxHost,
                                                     std::optional<QString> pbxUser, std::optional<int> pbxPort,
                                                     std::optional<QString> pbxAutorecordsPath, QString pbxModel)
{
    const Answer answer =
        co_await post(QStringLiteral("/api/verify-code"),
                      verifyBody(email, code, pbxHost, pbxUser, pbxPort, pbxAutorecordsPath, pbxModel));
    // 401 becomes invalidCode, the type by which the verification screen tells a wrong code from a
    // failure worth reporting.
    switch (answer.status) {
    case 200:
        co_return VerifyCodeResult::fromJson(readObject(answer));
    case 401:
        throw ApiException(ApiErrorType::invalidCode);
    case 409:
        throw ApiException(ApiErrorType::conflict);
    default:
        throw httpError(answer);
    }
}

QCoro::Task<ExistingQrResult> ApiService::fetchExistingQr(QString email, QString actionToken)
{
    const Answer answer = co_await post(QStringLiteral("/api/existing-qr"), actionBody(email, actionToken));
    // The same 401 means something else here: this call carries an action token instead of a code.
    switch (answer.status) {
    case 200:
        co_return ExistingQrResult::fromJson(readObject(answer));
    case 401:
        throw ApiException(ApiErrorType::actionTokenInvalid);
    default:
        throw httpError(answer);
    }
}

QCoro::Task<> ApiService::destroyRegistration(QString email, QString actionToken)
{
    const Answer answer = co_await post(QStringLiteral("/api/destroy"), actionBody(email, actionToken), true);
    // Tested before the general case, which would otherwise turn the refused token into a plain
    // HTTP error.
    if (answer.status == 401)
        throw ApiException(ApiErrorType::actionTokenInvalid);
    if (answer.status != 200)
        throw httpError(answer);
}

// This call carries no token, so a 401 is an ordinary HTTP error here.
QCoro::Task<> ApiService::syncRoutes(QString email)
{
    const Answer answer = co_await post(QStringLiteral("/api/sync-routes"), emailBody(email), true);
    if (answer.status != 200)
        throw httpError(answer);
}

} // namespace quorvane
