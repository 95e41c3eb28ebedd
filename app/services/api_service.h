#pragma once

// The client of the registration backend: five POST calls with JSON bodies over HTTPS.

#include "app/models/existing_qr_result.h"
#include "app/models/verify_code_result.h"
#include "app/services/http_client.h"
#include "app/utils/api_error_text.h"

#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace quorvane {

struct ApiSettings {
    // Scheme and host only, e.g. "https://api.example.com"; the endpoint path is appended.
    QString baseUrl;
    // The TLS configuration of every call; nothing means the system's (its trusted CAs).
    std::optional<QSslConfiguration> tlsConfiguration;
    // The whole exchange, from sending the request to the last byte of the answer.
    std::chrono::milliseconds timeout{20000};
    // A longer answer body fails the call. Real answers are under 1 KB.
    qint64 maxBodyBytes = 64 << 10;
    // The system's proxy is looked up once per service, off the UI thread, within this limit.
    std::chrono::milliseconds proxyLookupLimit{5000};
    ProxyQuery proxyQuery; // nothing: the system's
};

// Every failure is an ApiException. The service keeps nothing between calls (no cookies, no
// tokens) and never retries. Calls run on the event loop; several may be in flight.
//
// A call's coroutine touches the service only until its request is sent, so the service may be
// destroyed while calls are in flight: they then fail with kind network.
class ApiService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ApiService)

public:
    explicit ApiService(ApiSettings settings, QObject* parent = nullptr);
    // Disposes.
    ~ApiService() override;

    QString baseUrl() const { return m_settings.baseUrl; }
    // Why the calls went direct though a proxy may be set (the lookup took too long); empty
    // otherwise, or before the first call.
    QString proxyNote() const { return *m_proxy ? (*m_proxy)->note : QString(); }

    QCoro::Task<> requestCode(QString email);
    QCoro::Task<VerifyCodeResult> verifyCode(QString email, QString code, std::optional<QString> pbxHost,
                                             std::optional<QString> pbxUser, std::optional<int> pbxPort,
                                             std::optional<QString> pbxAutorecordsPath, QString pbxModel);
    QCoro::Task<ExistingQrResult> fetchExistingQr(QString email, QString actionToken);
    QCoro::Task<> destroyRegistration(QString email, QString actionToken);
    QCoro::Task<> syncRoutes(QString email);

    // Closes the HTTP client at once: calls in flight and every later call fail with kind
    // network.
    void dispose();

    // A status and body that arrived complete within the time limit (public for the readers in
    // the implementation file).
    struct Answer {
        int status = 0;
        QByteArray contentType;
        QByteArray body;
    };

private:
    // With successBodyUnread, a 200's body is not read: its status alone answers.
    QCoro::Task<Answer> post(QString path, QByteArray body, bool successBodyUnread = false);

    const ApiSettings m_settings;
    HttpClient m_client;
    // Looked up by the first call; shared with calls in flight.
    std::shared_ptr<std::optional<ProxyChoice>> m_proxy = std::make_shared<std::optional<ProxyChoice>>();
};

// A body as text by the charset of its Content-Type. Without a charset, "application/json" is
// UTF-8 and any other type Latin-1; a charset that is not known is read as Latin-1 too.
// Malformed bytes become U+FFFD.
QString decodeBody(const QByteArray& body, const QByteArray& contentType);

} // namespace quorvane
