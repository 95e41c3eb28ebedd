#include "app/services/api_service.h"

#include "app/services/event_waiter.h"

#include <QDeadlineTimer>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <cstring>
#include <utility>

namespace quorvane {

namespace {

using Answer = ApiService::Answer;

std::string utf8(const QString& text)
{
    return text.toStdString();
}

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

bool isPresent(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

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
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(decodeBody(answer.body, answer.contentType).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw ApiException::invalidResponse(
            QStringLiteral("malformed JSON at offset %1: %2").arg(error.offset).arg(error.errorString()));
    if (!document.isObject())
        throw ApiException::invalidResponse(QStringLiteral("the answer is not a JSON object"));
    return document.object();
}

ApiException httpError(const Answer& answer)
{
    return ApiException::httpError(answer.status, decodeBody(answer.body, answer.contentType));
}

// Qt turns a complete answer of 400 or more into one of these; every other error means that
// the exchange itself failed.
bool isStatusError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

QString describe(std::chrono::milliseconds duration)
{
    if (duration.count() % 1000 == 0)
        return QStringLiteral("%1 s").arg(duration.count() / 1000);
    return QStringLiteral("%1 ms").arg(duration.count());
}

// A request body that can be read once. Qt sends a request again when the connection closes
// before any answer, which would repeat a POST (a second code e-mail, a second registration);
// it cannot do so without rewinding the body, and this body does not rewind.
class OneShotBody final : public QIODevice
{
    Q_DISABLE_COPY_MOVE(OneShotBody)

public:
    explicit OneShotBody(QByteArray data) : m_data(std::move(data)) { open(QIODevice::ReadOnly); }

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return m_data.size() - m_position + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, m_data.size() - m_position);
        std::memcpy(data, m_data.constData() + m_position, size_t(count));
        m_position += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray m_data;
    qint64 m_position = 0;
};

QString closedText()
{
    return QStringLiteral("the backend client is closed");
}

} // namespace

QString decodeBody(const QByteArray& body, const QByteArray& contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    const QByteArray mediaType = parts.value(0).trimmed().toLower();
    std::optional<QByteArray> charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.first(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parameter.sliced(equals + 1).trimmed();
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

ApiService::ApiService(ApiSettings settings, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_manager(new QNetworkAccessManager)
{
}

ApiService::~ApiService()
{
    dispose();
}

void ApiService::dispose()
{
    QNetworkAccessManager* manager = std::exchange(m_manager, nullptr);
    if (!manager)
        return;
    // Also a call whose answer is complete but whose coroutine has not run again yet.
    *m_closed = true;
    // Aborting finishes each reply and so resumes its call with an error; the manager goes only
    // after that, and on a later turn of the event loop.
    const auto replies = manager->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly);
    for (QNetworkReply* reply : replies) {
        if (reply->isRunning())
            reply->abort();
    }
    manager->deleteLater();
}

QCoro::Task<ApiService::Answer> ApiService::post(QString path, QByteArray body)
{
    const QDeadlineTimer deadline(m_settings.timeout, Qt::PreciseTimer);
    const QString baseUrl = m_settings.baseUrl;
    const QString timeoutText = QStringLiteral("no complete answer within ") + describe(m_settings.timeout);
    const qint64 maxBodyBytes = m_settings.maxBodyBytes;
    const std::shared_ptr<const bool> closed = m_closed;
    if (!m_manager)
        throw ApiException::network(closedText(), baseUrl);
    const QUrl url(baseUrl + path, QUrl::StrictMode);
    if (!url.isValid())
        throw ApiException::network(QStringLiteral("malformed URL: ") + url.errorString(), baseUrl);

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Answers are judged by their own status: a redirect is not followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (m_settings.tlsConfiguration)
        request.setSslConfiguration(*m_settings.tlsConfiguration);

    // Sent as it is read, not copied into a buffer that Qt could rewind.
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    auto* upload = new OneShotBody(body);
    const QPointer<QNetworkReply> reply = m_manager->post(request, upload);
    upload->setParent(reply);
    // The reply stops reading from the network while this much lies unread, so a long body is
    // never held in full on its way to the bound below.
    reply->setReadBufferSize(64 << 10);
    const EventWaiterPtr waiter = makeEventWaiter();
    waiter->watch(reply.data(), &QNetworkReply::metaDataChanged);
    waiter->watch(reply.data(), &QIODevice::readyRead);
    waiter->watch(reply.data(), &QNetworkReply::finished);
    waiter->watch(reply.data(), &QObject::destroyed);

    // From the first wait on, the service may be gone, and its manager and the reply with it:
    // only locals are used.
    QByteArray received;
    std::optional<QString> failure;
    for (;;) {
        if (!reply || *closed)
            break;
        const QVariant declaredLength = reply->header(QNetworkRequest::ContentLengthHeader);
        // One byte past the bound is enough to know; the rest stays unread until the abort.
        if (reply->isOpen())
            received += reply->read(qMin(reply->bytesAvailable(), maxBodyBytes - received.size() + 1));
        if (received.size() > maxBodyBytes ||
            (declaredLength.isValid() && declaredLength.toLongLong() > maxBodyBytes)) {
            failure = QStringLiteral("the answer body is longer than %1 bytes").arg(maxBodyBytes);
            break;
        }
        if (reply->isFinished())
            break;
        if (deadline.hasExpired()) {
            failure = timeoutText;
            break;
        }
        co_await waiter->until(deadline);
    }

    if (*closed)
        failure = closedText();
    Answer answer;
    if (reply) {
        if (!failure) {
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            const QNetworkReply::NetworkError error = reply->error();
            if (status.isValid() &&
                (error == QNetworkReply::NoError || (status.toInt() >= 400 && isStatusError(error))))
                answer = Answer{status.toInt(), reply->rawHeader("Content-Type"), std::move(received)};
            else if (error == QNetworkReply::ContentReSendError)
                // Qt wanted to send the request again, which the body does not allow.
                failure = QStringLiteral("the connection closed before any answer came");
            else
                failure = reply->errorString();
        }
        // Aborting a finished reply changes nothing.
        reply->abort();
        reply->deleteLater();
    }
    if (!reply && !failure)
        failure = closedText();
    if (failure)
        throw ApiException::network(*failure, baseUrl);
    // Reading the last bytes and parsing a long body are separate steps for the event loop, so the
    // window is not held up by both at once.
    if (answer.body.size() > (64 << 10))
        co_await waiter->nextTurn();
    co_return answer;
}

QCoro::Task<> ApiService::requestCode(QString email)
{
    const Answer answer = co_await post(QStringLiteral("/api/request-code"), emailBody(email));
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
    const Answer answer = co_await post(QStringLiteral("/api/destroy"), actionBody(email, actionToken));
    if (answer.status == 401)
        throw ApiException(ApiErrorType::actionTokenInvalid);
    if (answer.status != 200)
        throw httpError(answer);
}

QCoro::Task<> ApiService::syncRoutes(QString email)
{
    const Answer answer = co_await post(QStringLiteral("/api/sync-routes"), emailBody(email));
    if (answer.status != 200)
        throw httpError(answer);
}

} // namespace quorvane
