/*
 * Runs ApiService against servers on loopback and checks both sides of the exchange: the bytes
 * that reach the server and the result or failure that the caller gets. Most tests hold an
 * operation as a Call; finish() runs its task up to a time limit, and summary() reduces the Ending
 * to one string that a table row can spell out. BackendPeer answers by path and records requests,
 * while ScriptedHttpPeer plays raw bytes for malformed or endless answers. initTestCase makes the
 * certificates that these tests share. A test that uses both declares its peer before its service,
 * so the service is destroyed first.
 */
#include "app/services/api_service.h"

#include "peers/backend_peer.h"
#include "peers/scripted_http_peer.h"
#include "peers/task_runner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace quorvane;
using namespace backendtest;
using namespace std::chrono_literals;

namespace {

// A call reduced to text, so that one table can hold every operation: its result, or the
// failure's text form.
using Call = std::function<QCoro::Task<QString>(ApiService&)>;

// Joins the fields with a bar, in the order that provisionText spells out. The expiry is turned to
// UTC with milliseconds, so the text depends neither on the offset in the JSON nor on the
// machine's time zone.
QString text(const ProvisionResult& p)
{
    return QStringList{p.tenant,        p.loginServer,   p.routerAuthKey,
                       p.mobileAuthKey, p.pbxSubnetCidr, p.expiresAt.toUTC().toString(Qt::ISODateWithMs)}
        .join(u'|');
}

// A result with provisioning data is a new registration; without it, the action token of an
// existing one is shown. The marker for a missing token keeps that case apart from an empty token,
// which gives "existing " with nothing after it.
QString text(const VerifyCodeResult& r)
{
    if (r.provision)
        return QStringLiteral("provision ") + text(*r.provision);
    return QStringLiteral("existing ") + r.actionToken.value_or(QStringLiteral("<none>"));
}

QString text(const ExistingQrResult& r)
{
    return QStringList{r.tenant, r.loginServer, r.mobileAuthKey, r.expiresAt.toUTC().toString(Qt::ISODateWithMs)}.join(
        u'|');
}

// A task without a value has nothing to show, so reaching the second line is the result. A failure
// leaves through co_await as an exception and is passed on to whoever waits for this task.
QCoro::Task<QString> asText(QCoro::Task<> task)
{
    co_await task;
    co_return QStringLiteral("ok");
}
// text() is chosen by T. The overloads above have to be declared before this template: they sit in
// an unnamed namespace, where lookup through the argument's own namespace does not find them at
// instantiation.
template <typename T> QCoro::Task<QString> asText(QCoro::Task<T> task)
{
    co_return text(co_await task);
}

const QString email = QStringLiteral("anna@example.com");

// Builds the call without making it, so the tables can be filled before any server runs. Calling
// the returned function with a service starts the request at once, since a QCoro task runs eagerly
// to its first suspension.
Call requestCode()
{
    return [](ApiService& api) { return asText(api.requestCode(email)); };
}
// The defaults stand for no PBX data at all. The capture is by value because the arguments are
// gone by the time a test invokes the stored call.
Call verifyCode(std::optional<QString> host = {}, std::optional<QString> user = {}, std::optional<int> port = {},
                std::optional<QString> path = {}, QString model = {})
{
    return [=](ApiService& api) {
        return asText(api.verifyCode(email, QStringLiteral("123456"), host, user, port, path, model));
    };
}
Call fetchExistingQr()
{
    return [](ApiService& api) { return asText(api.fetchExistingQr(email, QStringLiteral("tok-1"))); };
}
Call destroyRegistration()
{
    return [](ApiService& api) { return asText(api.destroyRegistration(email, QStringLiteral("tok-1"))); };
}
Call syncRoutes()
{
    return [](ApiService& api) { return asText(api.syncRoutes(email)); };
}

// Many rows are made from this text by replace() or by slicing off its first brace, so a changed
// value or spelling here has to be followed in those rows; a replace() that finds nothing leaves a
// good answer where a bad one was meant.
const QByteArray provisionJson =
    R"({"tenant":"acme","loginServer":"https://vpn.example","routerAuthKey":"tskey-r","mobileAuthKey":"tskey-m",)"
    R"("pbxSubnetCidr":"192.168.1.0/24","expiresAt":"2030-01-02T03:04:05Z"})";
const QString provisionText =
    QStringLiteral("provision acme|https://vpn.example|tskey-r|tskey-m|192.168.1.0/24|2030-01-02T03:04:05.000Z");
// The offset and the half second are there to be converted: 03:04:05.5 at +02:00 has to come out
// as 01:04:05.500 in UTC.
const QByteArray existingQrJson = R"({"tenant":"acme","loginServer":"https://vpn.example","mobileAuthKey":"tskey-m",)"
                                  R"("expiresAt":"2030-01-02T03:04:05.5+02:00"})";
const QString existingQrText = QStringLiteral("acme|https://vpn.example|tskey-m|2030-01-02T01:04:05.500Z");

// How a call ended: with a result (as text), with an ApiException, or not within the limit.
struct Ending {
    // True when the task ended within the limit, by a result or by an exception. The other fields
    // say which.
    bool finished = false;
    QString result;
    std::optional<ApiException> error;
    // Counted from the entry of finish(), when the eager task has already begun its exchange.
    qint64 elapsedMs = 0;
};

// Waits until the task ends or the limit passes, then sorts the outcome. If the limit passes,
// neither value nor error is set, and finished, still false, is what tells this apart from an
// empty result.
Ending finish(QCoro::Task<QString> task, std::chrono::milliseconds limit = 10s)
{
    QElapsedTimer clock;
    clock.start();
    const auto outcome = peers::start(std::move(task));
    Ending ending;
    ending.finished = peers::waitFor(outcome, limit);
    ending.elapsedMs = clock.elapsed();
    if (outcome->value)
        ending.result = *outcome->value;
    if (outcome->error) {
        try {
            // An exception_ptr shows its content only when thrown again. ApiException derives from
            // std::exception, so its handler has to come first or the general one would take every
            // failure.
            std::rethrow_exception(outcome->error);
        } catch (const ApiException& error) {
            ending.error = error;
        } catch (const std::exception& error) {
            ending.result = QStringLiteral("not an ApiException: ") + QString::fromUtf8(error.what());
        }
    }
    return ending;
}

// The failure's text form, or the result.
QString summary(const Ending& ending)
{
    if (!ending.finished)
        return QStringLiteral("<did not finish>");
    return ending.error ? ending.error->toString() : ending.result;
}

// Listening without a port number makes the system pick a free one. The server is destroyed on
// return, which closes the port again, so a connection to the returned number is refused. A result
// of 0 means that listening failed.
int closedPort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost) ? server.serverPort() : 0;
}

} // namespace

Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(httptest::Script)

class TestApiService final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Filled by initTestCase, since making certificates can fail. The tests dereference it without
    // a check: Qt Test runs none of them when initTestCase has failed.
    std::optional<TestPki> m_pki;
    std::optional<TestPki> m_otherPki;

    // Trusts the CA in m_pki whichever certificate the peer presents, which
    // certificateFromAnotherCa relies on to get a refusal. The peer has to be listening already,
    // as its URL names its port.
    ApiSettings settingsFor(const BackendPeer& peer, std::chrono::milliseconds timeout = 5s) const
    {
        ApiSettings settings;
        settings.baseUrl = peer.baseUrl();
        settings.tlsConfiguration = trusting(m_pki->ca);
        settings.timeout = timeout;
        return settings;
    }

    void startPeer(BackendPeer& peer, const TestPki& pki)
    {
        const QString error = peer.listen(pki);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Every request goes straight to loopback, whatever the environment says.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QVERIFY(m_dir.isValid());
        QString error;
        // The peers are reached by their loopback address and not by a name, so the certificate
        // has to carry that address for the client's host check to pass.
        m_pki = makeTestPki(m_dir.filePath(QStringLiteral("trusted")), QStringLiteral("Quorvane Test CA"),
                            {QStringLiteral("IP:127.0.0.1")}, &error);
        QVERIFY2(m_pki, qPrintable(error));
        // Same address, different signer: with this one the issuer is the sole reason for a client
        // that trusts the first CA to refuse it.
        m_otherPki = makeTestPki(m_dir.filePath(QStringLiteral("other")), QStringLiteral("Some Other CA"),
                                 {QStringLiteral("IP:127.0.0.1")}, &error);
        QVERIFY2(m_otherPki, qPrintable(error));
    }

    // A change of the body bound also has to reach the rows of bodyBound that are named after the
    // default, as they set 65,536 bytes themselves.
    void defaults()
    {
        const ApiSettings settings;
        QCOMPARE(settings.timeout, 20s);
        QCOMPARE(settings.maxBodyBytes, 64 * 1024);
        QVERIFY(!settings.tlsConfiguration);
    }

    // The request of every call, byte for byte as it reached the server.
    void requestFraming_data()
    {
        // The body is compared as bytes, so the rows fix the order of the members and the absence
        // of white space, not just the JSON value.
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("request-code") << requestCode() << QByteArray("/api/request-code")
                                      << QByteArray(R"({"email":"anna@example.com"})");
        QTest::newRow("verify-code without PBX data") << verifyCode() << QByteArray("/api/verify-code")
                                                      << QByteArray(R"({"email":"anna@example.com","code":"123456"})");
        // An engaged optional holding an empty text counts as no value. With every part empty the
        // pbx object is left out altogether, and the body equals the one of the row before.
        QTest::newRow("verify-code with empty PBX texts and model")
            << verifyCode(QString(), QString(), std::nullopt, QString(), QString()) << QByteArray("/api/verify-code")
            << QByteArray(R"({"email":"anna@example.com","code":"123456"})");
        // The order is host, user, port, path, model. QJsonObject would sort the keys and put
        // pbxAutorecordsPath first, so a writer based on it would fail this row.
        QTest::newRow("verify-code with every PBX value")
            << verifyCode(QStringLiteral("192.168.1.10"), QStringLiteral("admin"), 21, QStringLiteral("a/b/c"),
                          QStringLiteral("P"))
            << QByteArray("/api/verify-code")
            << QByteArray(R"({"email":"anna@example.com","code":"123456","pbx":{"pbxHost":"192.168.1.10",)"
                          R"("pbxUser":"admin","pbxPort":21,"pbxAutorecordsPath":"a/b/c","pbxModel":"P"}})");
        QTest::newRow("verify-code with an empty host but a port")
            << verifyCode(QString(), std::nullopt, 2121, std::nullopt, QStringLiteral("S"))
            << QByteArray("/api/verify-code")
            << QByteArray(R"({"email":"anna@example.com","code":"123456","pbx":{"pbxPort":2121,"pbxModel":"S"}})");
        QTest::newRow("verify-code with only a model")
            << verifyCode({}, {}, {}, {}, QStringLiteral("S")) << QByteArray("/api/verify-code")
            << QByteArray(R"({"email":"anna@example.com","code":"123456",)"
                          R"("pbx":{"pbxModel":"S"}})");
        // Quote, backslash, line break and tab are escaped, while the slash and the Greek letters
        // go out as they are, the latter as UTF-8. The port 0 is sent too: for a number, only a
        // missing optional means no value.
        QTest::newRow("verify-code with texts that need escaping")
            << Call([](ApiService& api) {
                   return asText(api.verifyCode(QStringLiteral("ελένη\"\\/@example.com"), QStringLiteral("12\n34"),
                                                QStringLiteral("pbx\t1"), std::nullopt, 0, std::nullopt, QString()));
               })
            << QByteArray("/api/verify-code")
            << QByteArray("{\"email\":\"\xce\xb5\xce\xbb\xce\xad\xce\xbd\xce\xb7\\\"\\\\/@example.com\",\"code\":"
                          "\"12\\n34\",\"pbx\":{\"pbxHost\":\"pbx\\t1\",\"pbxPort\":0}}");
        QTest::newRow("existing-qr") << fetchExistingQr() << QByteArray("/api/existing-qr")
                                     << QByteArray(R"({"email":"anna@example.com","actionToken":"tok-1"})");
        QTest::newRow("destroy") << destroyRegistration() << QByteArray("/api/destroy")
                                 << QByteArray(R"({"email":"anna@example.com","actionToken":"tok-1"})");
        QTest::newRow("sync-routes") << syncRoutes() << QByteArray("/api/sync-routes")
                                     << QByteArray(R"({"email":"anna@example.com"})");
    }

    void requestFraming()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);

        BackendPeer peer;
        startPeer(peer, *m_pki);
        peer.on("/api/verify-code", answer(200, provisionJson));
        peer.on("/api/existing-qr", answer(200, existingQrJson));
        for (const char* path : {"/api/request-code", "/api/destroy", "/api/sync-routes"})
            peer.on(path, answer(200));
        ApiService api(settingsFor(peer));

        const Ending ending = finish(call(api));
        QVERIFY2(ending.finished && !ending.error, qPrintable(summary(ending)));
        QCOMPARE(peer.requests().size(), 1);
        const RecordedRequest& request = peer.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, target);
        QCOMPARE(request.version, QByteArray("HTTP/1.1"));
        QCOMPARE(request.body, body);
        // values() gives a list of the fields with that name, so a header sent twice fails here as
        // well.
        QCOMPARE(request.values("Content-Type"), QList<QByteArray>{"application/json"});
        QCOMPARE(request.values("Content-Length"), QList<QByteArray>{QByteArray::number(body.size())});
        QCOMPARE(request.values("Host"), QList<QByteArray>{"127.0.0.1:" + QByteArray::number(peer.port())});
        // Content-Type is ours; the rest are the HTTP client's own framing. Nothing asks for a
        // compressed or translated answer.
        QStringList names;
        for (const auto& [name, value] : request.headers)
            names << QString::fromLatin1(name).toLower();
        names.sort();
        // The whole list is compared, so any header added to the request, an Accept-Encoding or a
        // Cookie for example, fails here until it is listed.
        QCOMPARE(names, (QStringList{QStringLiteral("connection"), QStringLiteral("content-length"),
                                     QStringLiteral("content-type"), QStringLiteral("host"), QStringLiteral("user-agent")}));
        QCOMPARE(request.values("Connection"), QList<QByteArray>{"close"});
    }

    // Every row of the answer table, by endpoint and status.
    void answerTable_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<Answer>("reply");
        QTest::addColumn<QString>("expected");

        const auto http = [](int status, const char* body) {
            return QStringLiteral("ApiException(ApiErrorType.httpError, %1, %2)").arg(status).arg(QLatin1String(body));
        };
        const QString invalidCode = QStringLiteral("ApiException(ApiErrorType.invalidCode, null, null)");
        const QString conflict = QStringLiteral("ApiException(ApiErrorType.conflict, null, null)");
        const QString tokenInvalid = QStringLiteral("ApiException(ApiErrorType.actionTokenInvalid, null, null)");
        const QString ok = QStringLiteral("ok");
        // The target is a path that answerTable serves with a good answer, so a client that
        // followed the redirect would show a different result and a second request.
        const Answer redirect = [] {
            Answer a = answer(302, "moved", "text/plain");
            a.headers << Header{"Location", "/elsewhere"};
            return a;
        }();

        const Answer challenge = [] {
            Answer a = answer(401, "no", "text/plain");
            a.headers << Header{"WWW-Authenticate", "Basic realm=\"backend\""};
            return a;
        }();
        const Answer ntlm = [] {
            Answer a = answer(401, "no", "text/plain");
            a.headers << Header{"WWW-Authenticate", "NTLM"} << Header{"WWW-Authenticate", "Negotiate"};
            return a;
        }();
        const auto redirectWith = [](int status) {
            Answer a = answer(status, "moved", "text/plain");
            a.headers << Header{"Location", "/elsewhere"};
            return a;
        };

        // The three statuses whose meaning depends on the endpoint have a column here; the other
        // rows expect the same kind of failure everywhere.
        struct Endpoint {
            const char* name;
            Call call;
            QByteArray target;
            QString on401, on409, on200;
            QByteArray body200;
        };
        // A 401 means a wrong code for verify-code, a bad token for the two calls that send one,
        // and a plain HTTP error for the rest; 409 has a meaning of its own for verify-code alone.
        // The text "ignored{" is not JSON, so an ok shows that the body was not parsed.
        const Endpoint endpoints[] = {
            {"request-code", requestCode(), "/api/request-code", http(401, "no"), http(409, "no"), ok, "ignored{"},
            {"verify-code", verifyCode(), "/api/verify-code", invalidCode, conflict, provisionText, provisionJson},
            {"existing-qr", fetchExistingQr(), "/api/existing-qr", tokenInvalid, http(409, "no"), existingQrText,
             existingQrJson},
            {"destroy", destroyRegistration(), "/api/destroy", tokenInvalid, http(409, "no"), ok, "ignored{"},
            {"sync-routes", syncRoutes(), "/api/sync-routes", http(401, "no"), http(409, "no"), ok, "ignored{"},
        };
        for (const Endpoint& e : endpoints) {
            // The return type is spelled out because a plain lambda would try to return a copy of
            // the QTestData, and the row has to be filled in place.
            const auto row = [&e](const char* what) -> QTestData& { return QTest::addRow("%s %s", e.name, what); };
            row("200") << e.call << e.target << answer(200, e.body200) << e.on200;
            row("401") << e.call << e.target << answer(401, "no", "text/plain") << e.on401;
            // A challenge must not make the client ask for credentials or try again.
            row("401 with a challenge") << e.call << e.target << challenge << e.on401;
            row("401 with an NTLM challenge") << e.call << e.target << ntlm << e.on401;
            row("409") << e.call << e.target << answer(409, "no", "text/plain") << e.on409;
            // Among the 2xx statuses tried here only 200 is a success; a 201 with a perfectly good
            // body is still an HTTP error.
            row("204") << e.call << e.target << answer(204, {}, {}) << http(204, "");
            row("201") << e.call << e.target << answer(201, e.body200) << http(201, e.body200.constData());
            row("302 not followed") << e.call << e.target << redirect << http(302, "moved");
            row("307 not followed") << e.call << e.target << redirectWith(307) << http(307, "moved");
            row("308 not followed") << e.call << e.target << redirectWith(308) << http(308, "moved");
            row("407") << e.call << e.target << answer(407, "proxy", "text/plain") << http(407, "proxy");
            row("500") << e.call << e.target << answer(500, "oops", "text/plain") << http(500, "oops");
            row("502 empty") << e.call << e.target << answer(502, {}, "text/plain") << http(502, "");
        }
    }

    void answerTable()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, target);
        QFETCH(Answer, reply);
        QFETCH(QString, expected);

        BackendPeer peer;
        startPeer(peer, *m_pki);
        peer.on(target, reply);
        peer.on("/elsewhere", answer(200, provisionJson));
        ApiService api(settingsFor(peer));

        const Ending ending = finish(call(api));
        QCOMPARE(summary(ending), expected);
        // The text prints a missing value as null; this makes sure that the optionals themselves
        // are empty.
        if (ending.error && ending.error->type() != ApiErrorType::httpError) {
            QVERIFY(!ending.error->message());
            QVERIFY(!ending.error->statusCode());
        }
        // One request for each row: a redirect, a challenge or an error status must not lead to a
        // second.
        QCOMPARE(peer.requests().size(), 1);
    }

    // 200 answers of the two reading endpoints and how they are read.
    void readingAnswers_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");

        const auto invalid = [](const char* message) {
            return QStringLiteral("ApiException(ApiErrorType.invalidResponse, null, %1)")
                .arg(QString::fromUtf8(message));
        };
        const QByteArray verify = "/api/verify-code";
        const QByteArray existing = "/api/existing-qr";

        // The status decides how the answer is read: with "existing" the token is taken and the
        // tenant beside it is ignored.
        QTest::newRow("existing with a token")
            << verifyCode() << verify << QByteArray(R"({"status":"existing","actionToken":"t-42","tenant":"x"})")
            << QStringLiteral("existing t-42");
        QTest::newRow("existing without a token") << verifyCode() << verify << QByteArray(R"({"status":"existing"})")
                                                  << invalid(R"(missing member "actionToken")");
        QTest::newRow("existing with a token that is not a string")
            << verifyCode() << verify << QByteArray(R"({"status":"existing","actionToken":42})")
            << invalid(R"(member "actionToken" is not a string)");
        // The token's form is the backend's: even an empty one is passed on as it came.
        QTest::newRow("existing with an empty token")
            << verifyCode() << verify << QByteArray(R"({"status":"existing","actionToken":""})")
            << QStringLiteral("existing ");
        // The status is compared with regard to case, so this answer is read as provisioning data
        // and fails on a member that such data must have.
        QTest::newRow("Existing in another case is provisioning data")
            << verifyCode() << verify << QByteArray(R"({"status":"Existing","actionToken":"t-42"})")
            << invalid(R"(missing member "tenant")");
        // Slicing off the opening brace lets the members of provisionJson follow the new ones in a
        // single object. The unknown members do not disturb the reading.
        QTest::newRow("other status with provisioning data")
            << verifyCode() << verify << QByteArray(R"({"status":"created","extra":[1,2],)") + provisionJson.sliced(1)
            << provisionText;
        QTest::newRow("non-string status with provisioning data")
            << verifyCode() << verify << QByteArray(R"({"status":1,)") + provisionJson.sliced(1) << provisionText;
        QTest::newRow("provisioning member not a string")
            << verifyCode() << verify << QByteArray(provisionJson).replace(R"("tskey-m")", "null")
            << invalid(R"(member "mobileAuthKey" is not a string)");
        QTest::newRow("provisioning member missing")
            << verifyCode() << verify << QByteArray(provisionJson).replace(R"("pbxSubnetCidr")", R"("subnet")")
            << invalid(R"(missing member "pbxSubnetCidr")");
        // Values that reach the VPN client's command line are refused at once with a control
        // character in them; one that only goes into the QR code is not.
        QTest::newRow("NUL in the tenant")
            << verifyCode() << verify << QByteArray(provisionJson).replace(R"("acme")", "\"ac\\u0000me\"")
            << invalid(R"(member "tenant" holds a control character)");
        // The line break is an escape in the JSON and exists only after parsing, so the check has
        // to look at the decoded value and not at the raw body.
        QTest::newRow("line break in the router key")
            << verifyCode() << verify << QByteArray(provisionJson).replace(R"("tskey-r")", "\"tskey-r\\n--reset\"")
            << invalid(R"(member "routerAuthKey" holds a control character)");
        // The "//" is split: moc would read it as a comment even inside a string.
        QTest::newRow("DEL in the login server")
            << verifyCode() << verify
            << QByteArray(provisionJson).replace("\"https:/" "/vpn.example\"", "\"https:/" "/vpn.example\\" "u007f\"")
            << invalid(R"(member "loginServer" holds a control character)");
        // U+0085 lies in the second block of control characters, U+0080 to U+009F, which a check
        // for codes below U+0020 would miss.
        QTest::newRow("C1 control in the subnet")
            << verifyCode() << verify << QByteArray(provisionJson).replace(R"("192.168.1.0/24")", "\"192.168.1.0/24\\u0085\"")
            << invalid(R"(member "pbxSubnetCidr" holds a control character)");
        QTest::newRow("tab in the mobile key, which no command line sees")
            << verifyCode() << verify << QByteArray(provisionJson).replace(R"("tskey-m")", "\"tskey\\tm\"")
            << QString(provisionText).replace(QStringLiteral("tskey-m"), QStringLiteral("tskey\tm"));
        QTest::newRow("date that does not parse")
            << verifyCode() << verify << QByteArray(provisionJson).replace("2030-01-02T03:04:05Z", "next week")
            << invalid(R"(member "expiresAt" is not an ISO 8601 date-time: next week)");
        QTest::newRow("JSON array") << verifyCode() << verify << QByteArray("[" + provisionJson + "]")
                                    << invalid("the answer is not a JSON object");
        // The body is 21 characters long: 1 for the brace, 8 for the quoted name, 1 for the colon,
        // 10 for the quoted value and 1 for the comma. The offset is thus the end of the text,
        // where the object breaks off.
        QTest::newRow("malformed JSON") << verifyCode() << verify << QByteArray(R"({"status":"existing",)")
                                        << invalid("malformed JSON at offset 21: unterminated object");
        QTest::newRow("empty body") << verifyCode() << verify << QByteArray()
                                    << invalid("malformed JSON at offset 0: illegal value");
        // Qt's reader takes only an object or an array at the top.
        QTest::newRow("JSON number") << verifyCode() << verify << QByteArray("42")
                                     << invalid("malformed JSON at offset 1: illegal value");
        QTest::newRow("existing-qr") << fetchExistingQr() << existing << existingQrJson << existingQrText;
        QTest::newRow("existing-qr member missing")
            << fetchExistingQr() << existing << QByteArray(R"({"tenant":"acme","loginServer":"l","expiresAt":"x"})")
            << invalid(R"(missing member "mobileAuthKey")");
        QTest::newRow("existing-qr array")
            << fetchExistingQr() << existing << QByteArray("[]") << invalid("the answer is not a JSON object");
        QTest::newRow("existing-qr bad date")
            << fetchExistingQr() << existing << QByteArray(existingQrJson).replace("05.5+02:00", "05.5+25:00")
            << invalid(R"(member "expiresAt" is not an ISO 8601 date-time: 2030-01-02T03:04:05.5+25:00)");
    }

    void readingAnswers()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);

        BackendPeer peer;
        startPeer(peer, *m_pki);
        peer.on(target, answer(200, body));
        ApiService api(settingsFor(peer));
        QCOMPARE(summary(finish(call(api))), expected);
        QCOMPARE(peer.requests().size(), 1);
    }

    // What reaches `--login-server=`, `--advertise-routes=`, `--hostname=` and the phone's QR code
    // is refused where it arrives, as the backend's error: nothing is installed with it.
    void provisionValuesAreCheckedWhereTheyArrive_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("value");
        // What follows the member's name in the message; an empty text means that the value is
        // accepted.
        QTest::addColumn<QString>("refusal");
        const QString login = QStringLiteral("loginServer");
        const QString subnet = QStringLiteral("pbxSubnetCidr");
        const QString tenant = QStringLiteral("tenant");
        const QString notHttps = QStringLiteral("is not an https URL");
        const QString extras = QStringLiteral("holds a user name, a query or a fragment");
        const QString noHost = QStringLiteral("is not a URL with a host");
        const QString notOne = QStringLiteral("is not one IPv4 /24");
        const QString notPrivate = QStringLiteral("is not a private network");
        const QString label = QStringLiteral(
            "does not make a host name of lower-case letters, digits and hyphens of at most 63 characters");
        const QString ok;
        // Split "//": moc reads it as a comment even inside a string.
        const QString https = QStringLiteral("https:/") + QStringLiteral("/");
        const QString http = QStringLiteral("http:/") + QStringLiteral("/");
        QTest::newRow("https with a path") << login << https + u"vpn.example/c" << ok;
        QTest::newRow("https with a port") << login << https + u"vpn.example:8443" << ok;
        QTest::newRow("http") << login << http + u"vpn.example" << notHttps;
        // A build whose backend is not on loopback takes no plain http, not even to loopback.
        QTest::newRow("http to loopback") << login << http + u"127.0.0.1:8080" << notHttps;
        QTest::newRow("file") << login << QStringLiteral("file:/") + u"/etc/passwd" << notHttps;
        // Without a scheme the text parses as a relative path and is refused for lacking a host.
        // The file URL above has no host either, but its scheme is what it is refused for.
        QTest::newRow("no scheme") << login << QStringLiteral("vpn.example") << noHost;
        QTest::newRow("a user name") << login << https + u"admin:pw@vpn.example" << extras;
        QTest::newRow("a query") << login << https + u"vpn.example/?x=1" << extras;
        QTest::newRow("a fragment") << login << https + u"vpn.example/#x" << extras;
        QTest::newRow("an option") << login << QStringLiteral("--reset") << noHost;
        QTest::newRow("10/8") << subnet << QStringLiteral("10.1.2.0/24") << ok;
        // The private block under 172 runs from second octet 16 to 31, so 31 is still inside and
        // 32, tried below, is the first outside.
        QTest::newRow("172.31") << subnet << QStringLiteral("172.31.0.0/24") << ok;
        QTest::newRow("every route") << subnet << QStringLiteral("0.0.0.0/0,::/0") << notOne;
        QTest::newRow("a public /24") << subnet << QStringLiteral("8.8.8.0/24") << notPrivate;
        QTest::newRow("172.32") << subnet << QStringLiteral("172.32.0.0/24") << notPrivate;
        QTest::newRow("two /24s") << subnet << QStringLiteral("10.0.0.0/24,10.0.1.0/24") << notOne;
        QTest::newRow("a /8") << subnet << QStringLiteral("10.0.0.0/8") << notOne;
        // The last octet has to be 0 for a /24; 7 names a host inside the network, which gets a
        // message of its own.
        QTest::newRow("host bits set") << subnet << QStringLiteral("192.168.1.7/24")
                                       << QStringLiteral("is not the network address of its /24");
        // The octet is judged by its spelling too: 01 would be 1 as a number, but some readers
        // take a leading zero as octal.
        QTest::newRow("leading zero") << subnet << QStringLiteral("192.168.01.0/24") << notOne;
        QTest::newRow("octet past 255") << subnet << QStringLiteral("192.168.256.0/24") << notOne;
        // U+0661 is a decimal digit in Unicode, and a check by character class would accept it;
        // here it has to be one of 0 to 9.
        QTest::newRow("Arabic-Indic digits") << subnet << QStringLiteral("192.168.\u0661.0/24") << notOne;
        QTest::newRow("a plain label") << tenant << QStringLiteral("acme-2") << ok;
        // The router's host name is the tenant with -server after it, seven characters more: 56 +
        // 7 = 63 fits in a DNS label, and 57 + 7 = 64 in the next row does not.
        QTest::newRow("56 characters, 63 with -server") << tenant << QString(56, u'a') << ok;
        QTest::newRow("57 characters") << tenant << QString(57, u'a') << label;
        QTest::newRow("30,000 characters") << tenant << QString(30000, u'a') << label;
        QTest::newRow("a leading hyphen") << tenant << QStringLiteral("--reset") << label;
        QTest::newRow("capitals") << tenant << QStringLiteral("Acme") << label;
        QTest::newRow("a quote") << tenant << QStringLiteral("ac'me") << label;
        QTest::newRow("a line separator") << tenant << QStringLiteral("ac\u2028me") << label;
        QTest::newRow("a bidi mark") << tenant << QStringLiteral("ac\u202Eme") << label;
        QTest::newRow("Greek") << tenant << QStringLiteral("γραφείο") << label;
        QTest::newRow("empty") << tenant << QString() << label;
    }
    void provisionValuesAreCheckedWhereTheyArrive()
    {
        QFETCH(QString, member);
        QFETCH(QString, value);
        QFETCH(QString, refusal);
        // The starting object is valid and insert() replaces one member in it, so a refusal can
        // come from that member alone.
        QJsonObject object = QJsonDocument::fromJson(provisionJson).object();
        object.insert(member, value);
        try {
            const ProvisionResult provision = ProvisionResult::fromJson(object);
            // Reached when fromJson() has not thrown, so a row that expects a refusal fails here.
            QVERIFY2(refusal.isEmpty(), "accepted");
            QCOMPARE(object.value(member).toString(), value);
        } catch (const ApiException& e) {
            QVERIFY(e.type() == ApiErrorType::invalidResponse);
            QCOMPARE(e.toString(), QStringLiteral("ApiException(ApiErrorType.invalidResponse, null, member \"%1\" %2)")
                                       .arg(member, refusal));
        }
    }

    void routerHostname()
    {
        ProvisionResult provision;
        provision.tenant = QStringLiteral("acme");
        QCOMPARE(provision.routerHostname(), QStringLiteral("acme-server"));
    }

    void decodeBody_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");

        const QByteArray greekUtf8 = "\xce\xb1\xce\xb2"; // αβ
        const QString greek = QStringLiteral("αβ");
        QTest::newRow("JSON without charset is UTF-8") << QByteArray("application/json") << greekUtf8 << greek;
        QTest::newRow("JSON type in capitals, with another parameter")
            << QByteArray("Application/JSON; version=2") << greekUtf8 << greek;
        QTest::newRow("other type without charset is Latin-1")
            << QByteArray("text/plain") << QByteArray("caf\xe9") << QStringLiteral("café");
        // The UTF-8 default is tied to application/json itself. A related type falls back to
        // Latin-1, so the four bytes of the two Greek letters become four characters.
        QTest::newRow("JSON-like type without charset is Latin-1")
            << QByteArray("application/problem+json") << greekUtf8 << QString::fromLatin1(greekUtf8);
        QTest::newRow("no Content-Type is Latin-1") << QByteArray() << greekUtf8 << QString::fromLatin1(greekUtf8);
        QTest::newRow("charset utf-8 on text") << QByteArray("text/plain; charset=utf-8") << greekUtf8 << greek;
        QTest::newRow("quoted charset in capitals") << QByteArray("text/html;CHARSET=\"UTF-8\"") << greekUtf8 << greek;
        QTest::newRow("charset Latin-1 on JSON")
            << QByteArray("application/json; charset=ISO-8859-1") << QByteArray("caf\xe9") << QStringLiteral("café");
        // In ISO 8859-7 the bytes E1 and E2 are alpha and beta, so the charset parameter really
        // has to select a decoder.
        QTest::newRow("charset of another script")
            << QByteArray("text/plain; charset=iso-8859-7") << QByteArray("\xe1\xe2") << greek;
        QTest::newRow("unknown charset is Latin-1")
            << QByteArray("text/plain; charset=x-no-such") << QByteArray("caf\xe9") << QStringLiteral("café");
        // FF cannot occur in UTF-8. It is replaced by one character and the text around it is
        // kept, so a damaged body still gives a readable text.
        QTest::newRow("malformed UTF-8 becomes U+FFFD")
            << QByteArray("application/json") << QByteArray("a\xffz") << QStringLiteral("a\uFFFDz");
    }

    void decodeBody()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        // Qualified because the slot of the same name hides the free function inside this class.
        QCOMPARE(quorvane::decodeBody(body, contentType), expected);
    }

    // The decoded text is what an httpError carries, and what a 200 is parsed from.
    void charsetOnTheWire()
    {
        BackendPeer peer;
        startPeer(peer, *m_pki);
        peer.on("/api/request-code", answer(500, "caf\xe9", "text/plain"));
        // In the phone's key, which only the QR code carries: the tenant must be a host name's label.
        peer.on("/api/verify-code", answer(200, QByteArray(provisionJson).replace("tskey-m", "caf\xe9"),
                                           "application/json; charset=iso-8859-1"));
        ApiService api(settingsFor(peer));
        // The first pair of parentheses builds the Call and the second runs it on the service. The
        // body has no charset and is not JSON, so E9 is read as Latin-1.
        QCOMPARE(summary(finish(requestCode()(api))),
                 QStringLiteral("ApiException(ApiErrorType.httpError, 500, café)"));
        // Here the charset parameter overrides the UTF-8 default of JSON; read as UTF-8 the lone
        // E9 would become a replacement character.
        QCOMPARE(summary(finish(verifyCode()(api))),
                 QString(provisionText).replace(QStringLiteral("tskey-m"), QStringLiteral("café")));
    }

    // Nothing is kept from one call to the next: a cookie set by the backend is not sent back.
    void noCookies()
    {
        BackendPeer peer;
        startPeer(peer, *m_pki);
        Answer withCookie = answer(200);
        // The path covers the whole server, so a client with a cookie store would send the cookie
        // with the second call, although that goes to another endpoint.
        withCookie.headers << Header{"Set-Cookie", "session=abc; Path=/"};
        peer.on("/api/request-code", withCookie);
        peer.on("/api/sync-routes", answer(200));
        ApiService api(settingsFor(peer));
        QCOMPARE(summary(finish(requestCode()(api))), QStringLiteral("ok"));
        QCOMPARE(summary(finish(syncRoutes()(api))), QStringLiteral("ok"));
        QCOMPARE(peer.requests().size(), 2);
        QVERIFY(peer.requests()[1].values("Cookie").isEmpty());
    }

    // Every way the exchange itself can fail is kind network, with the base URL, the reason,
    // and the request sent at most once.
    void networkFailures_data()
    {
        QTest::addColumn<Answer>("reply");
        // An empty text stands for a reason that is not fixed: the test then asks only that there
        // is one.
        QTest::addColumn<QString>("message");

        const auto ending = [](Answer a, Answer::Ending e) {
            a.ending = e;
            return a;
        };
        const Answer delayed = [] {
            Answer a = answer(200, provisionJson);
            a.delayMs = 2000;
            return a;
        }();
        QTest::newRow("close in the middle of a 200 body")
            << ending(answer(200, provisionJson), Answer::Ending::closeMidBody) << QString();
        // The status line has arrived, but a cut body makes the error a network failure and not an
        // HTTP 500.
        QTest::newRow("close in the middle of a 500 body")
            << ending(answer(500, QByteArray(400, 'x'), "text/plain"), Answer::Ending::closeMidBody) << QString();
        QTest::newRow("close without an answer")
            << ending(answer(200, provisionJson), Answer::Ending::closeWithoutAnswer)
            << QStringLiteral("the connection closed before any answer came");
        QTest::newRow("no answer at all") << ending(answer(200, provisionJson), Answer::Ending::silent)
                                          << QStringLiteral("no complete answer within 300 ms");
        QTest::newRow("answer after the deadline") << delayed << QStringLiteral("no complete answer within 300 ms");
        // Bytes keep coming, but the whole exchange takes longer than the limit.
        QTest::newRow("body that drips past the deadline") << [] {
            Answer a = answer(200, provisionJson);
            a.ending = Answer::Ending::drip;
            a.dripIntervalMs = 20;
            return a;
        }() << QStringLiteral("no complete answer within 300 ms");
    }

    void networkFailures()
    {
        QFETCH(Answer, reply);
        QFETCH(QString, message);

        BackendPeer peer;
        startPeer(peer, *m_pki);
        peer.on("/api/verify-code", reply);
        // The short limit only where the limit is what fails the exchange: on a loaded machine the
        // handshake alone can take longer, and the other rows would fail on the deadline instead.
        const bool deadline = message.startsWith(QStringLiteral("no complete answer"));
        ApiService api(settingsFor(peer, deadline ? 300ms : 10s));

        // The call starts its exchange before finish() starts its clock: time it from here.
        QElapsedTimer clock;
        clock.start();
        const Ending ending = finish(verifyCode()(api));
        const qint64 elapsedMs = clock.elapsed();
        QVERIFY2(ending.finished && ending.error, qPrintable(summary(ending)));
        QCOMPARE(toString(ending.error->type()), toString(ApiErrorType::network));
        QCOMPARE(ending.error->baseUrl(), peer.baseUrl());
        QVERIFY(!ending.error->statusCode());
        QVERIFY(ending.error->message() && !ending.error->message()->isEmpty());
        if (!message.isEmpty())
            QCOMPARE(*ending.error->message(), message);
        // The lower bound shows that the call used up its limit and did not fail early for another
        // reason; the upper one leaves room for a slow machine.
        if (deadline)
            QVERIFY2(elapsedMs >= 300 && elapsedMs < 3000, qPrintable(QString::number(elapsedMs)));
        QCOMPARE(peer.requests().size(), 1);
        // The client lets go of the connection it gave up on.
        QTRY_COMPARE_WITH_TIMEOUT(peer.openConnections(), 0, 5000);
        // Counted again after the connection is gone, to catch a repeat sent after the failure had
        // been reported.
        QCOMPARE(peer.requests().size(), 1);
    }

    // Answers no real backend gives: each fails as network with its reason, at once, and memory
    // stays flat.
    void hostileAnswers_data()
    {
        QTest::addColumn<httptest::Script>("script");
        QTest::addColumn<QString>("message");
        using httptest::Step;
        const QByteArray head = "HTTP/1.1 200 OK\r\n";
        // 8 << 20 is 8 MiB of one repeated character, which shrinks to a small gzip member; a
        // hundred of them would unpack to 800 MiB.
        const QByteArray member = httptest::gzipped(QByteArray(8 << 20, '{'));
        QTest::newRow("endless status line")
            << httptest::Script{Step::send("HTTP/1.1 200 "), Step::repeat(QByteArray(4096, 'A'))}
            << QStringLiteral("the server's answer has more than 64 KB of headers");
        QTest::newRow("endless header line")
            << httptest::Script{Step::send(head + "X: "), Step::repeat(QByteArray(4096, 'a'))}
            << QStringLiteral("the server's answer has more than 64 KB of headers");
        // Each field takes 8 bytes with its line end, so 101 of them are 808 bytes: the count of
        // fields ends this answer long before the limit of 64 KB does.
        QTest::newRow("endless header fields") << httptest::Script{Step::send(head), Step::repeat("X-A: b\r\n")}
                                               << QStringLiteral("the answer's head has more than 100 fields");
        // The expected reason is the encoding and not the size: the answer is refused as
        // compressed instead of being unpacked and measured.
        QTest::newRow("a gzip bomb") << httptest::Script{Step::send(head + "Content-Encoding: gzip\r\nContent-Type: "
                                                                           "application/json\r\n\r\n"),
                                                         Step::repeat(member, qint64(member.size()) * 100)}
                                     << QStringLiteral("the server sent a compressed answer (gzip)");
    }
    void hostileAnswers()
    {
        QFETCH(httptest::Script, script);
        QFETCH(QString, message);
        httptest::ScriptedHttpPeer peer;
        QCOMPARE(peer.listen(&*m_pki), QString());
        peer.setScript(script);
        // "At once" is judged against a deadline far beyond it, with room for a loaded machine's
        // handshake: a client that waited for the deadline would take 60 s.
        ApiSettings settings;
        settings.baseUrl = peer.baseUrl();
        settings.tlsConfiguration = trusting(m_pki->ca);
        settings.timeout = 60s;
        ApiService api(settings);
        // The limit is above the 60 s of the service, so a service that waits for its own deadline
        // ends with that message and not as unfinished.
        const Ending ending = finish(verifyCode()(api), 70s);
        QCOMPARE(summary(ending), QStringLiteral("ApiException(ApiErrorType.network, null, %1)").arg(message));
        // The comparison above returns from the test when it fails, so an error is present here.
        QCOMPARE(ending.error->baseUrl(), peer.baseUrl());
        QVERIFY2(ending.elapsedMs < 15000, qPrintable(QString::number(ending.elapsedMs)));
        QTRY_COMPARE_WITH_TIMEOUT(peer.openConnections(), 0, 5000);
    }

    void unreachableBackend_data()
    {
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<QString>("message");
        QTest::newRow("connection refused")
            << QStringLiteral("https://127.0.0.1:%1").arg(closedPort()) << QStringLiteral("Connection refused");
        QTest::newRow("malformed URL") << QStringLiteral("https://exa mple") << QStringLiteral("malformed URL: ");
        QTest::newRow("not a URL at all") << QString() << QStringLiteral("unsupported protocol \"\"");
    }

    void unreachableBackend()
    {
        QFETCH(QString, baseUrl);
        QFETCH(QString, message);
        ApiSettings settings;
        settings.baseUrl = baseUrl;
        settings.timeout = 2s;
        ApiService api(settings);
        const Ending ending = finish(requestCode()(api));
        QVERIFY2(ending.finished && ending.error, qPrintable(summary(ending)));
        QCOMPARE(toString(ending.error->type()), toString(ApiErrorType::network));
        QCOMPARE(ending.error->baseUrl(), baseUrl);
        QVERIFY2(ending.error->message()->startsWith(message), qPrintable(*ending.error->message()));
    }

    // A server whose certificate another CA signed is refused before anything is sent.
    void certificateFromAnotherCa()
    {
        BackendPeer peer;
        startPeer(peer, *m_otherPki);
        peer.on("/api/request-code", answer(200));
        ApiService api(settingsFor(peer));
        const Ending ending = finish(requestCode()(api));
        QVERIFY2(ending.finished && ending.error, qPrintable(summary(ending)));
        QCOMPARE(toString(ending.error->type()), toString(ApiErrorType::network));
        QVERIFY2(ending.error->message()->contains(QStringLiteral("TLS handshake failed")),
                 qPrintable(*ending.error->message()));
        // The handshake failed, so no request and no e-mail address reached the server; the single
        // failure shows that the client did not try again.
        QVERIFY(peer.requests().isEmpty());
        QCOMPARE(peer.handshakeFailures(), 1);

        // Trusting the CA that did sign it is all it takes.
        ApiSettings settings = settingsFor(peer);
        settings.tlsConfiguration = trusting(m_otherPki->ca);
        // From here on this variable hides the function trusting(), which is why the configuration
        // is built on the line before.
        ApiService trusting(settings);
        QCOMPARE(summary(finish(requestCode()(trusting))), QStringLiteral("ok"));
    }

    // request-code, destroy and sync-routes read nothing from a 200: its status alone says the action
    // is done, whatever body follows (compressed, endless, cut off). An error status is still read.
    void aDoneActionIsJudgedByItsStatus_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<httptest::Script>("script");
        QTest::addColumn<QString>("expected");
        using httptest::Step;
        const QByteArray gzipHead = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Type: application/json\r\n\r\n";
        const QByteArray member = httptest::gzipped(QByteArray(1 << 20, '{'));
        const QByteArray endlessHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
        // Two different lengths and a transfer coding that does not end in chunked leave the body
        // without a usable end, yet the status line is clear.
        const QByteArray badFraming = "HTTP/1.1 200 OK\r\nContent-Length: 5, 7\r\nTransfer-Encoding: gzip\r\n\r\n";
        const struct {
            const char* name;
            Call call;
        } calls[] = {{"request-code", requestCode()}, {"destroy", destroyRegistration()}, {"sync-routes", syncRoutes()}};
        for (const auto& c : calls) {
            QTest::addRow("%s, compressed", c.name)
                << c.call << httptest::Script{Step::send(gzipHead), Step::repeat(member)} << QStringLiteral("ok");
            QTest::addRow("%s, endless", c.name)
                << c.call << httptest::Script{Step::send(endlessHead), Step::repeat("{")} << QStringLiteral("ok");
            QTest::addRow("%s, framing that cannot be read", c.name)
                << c.call << httptest::Script{Step::send(badFraming + "{}")} << QStringLiteral("ok");
            // For an error the body is needed, because it becomes the message. Being compressed it
            // is refused, and the failure is of kind network in place of an HTTP 500.
            QTest::addRow("%s, compressed error", c.name)
                << c.call
                << httptest::Script{Step::send("HTTP/1.1 500 Oops\r\nContent-Encoding: gzip\r\n\r\n"), Step::close()}
                << QStringLiteral("ApiException(ApiErrorType.network, null, the server sent a compressed answer (gzip))");
        }
    }
    void aDoneActionIsJudgedByItsStatus()
    {
        QFETCH(Call, call);
        QFETCH(httptest::Script, script);
        QFETCH(QString, expected);
        httptest::ScriptedHttpPeer peer;
        QCOMPARE(peer.listen(&*m_pki), QString());
        peer.setScript(script);
        ApiSettings settings;
        settings.baseUrl = peer.baseUrl();
        settings.tlsConfiguration = trusting(m_pki->ca);
        ApiService api(settings);
        // The service keeps its default limit of 20 s and finish() waits 10 s, so a call that
        // tried to read the endless body to its end would show up as unfinished.
        const Ending ending = finish(call(api));
        QCOMPARE(summary(ending), expected);
        // The client has to let go of an answer whose body it does not read; otherwise the peer
        // would go on sending.
        QTRY_COMPARE_WITH_TIMEOUT(peer.openConnections(), 0, 5000);
    }

    // Over TLS, a body that runs until the connection ends is whole only when the backend ends it
    // with close_notify; a bare end of the TCP connection may be a cut.
    void aBodyUntilCloseNeedsTheTlsClose_data()
    {
        QTest::addColumn<httptest::Script>("script");
        QTest::addColumn<QString>("expected");
        using httptest::Step;
        // Neither a length nor chunks are given, so in HTTP/1.1 the end of the connection is the
        // end of the body.
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
        QTest::newRow("closed with close_notify")
            << httptest::Script{Step::send(head + provisionJson), Step::close()} << provisionText;
        // Half the JSON would also fail to parse. The expected kind is network, so the cut has to
        // be noticed before the body is read as an answer.
        QTest::newRow("cut without close_notify")
            << httptest::Script{Step::send(head + provisionJson.first(provisionJson.size() / 2)), Step::cut()}
            << QStringLiteral("ApiException(ApiErrorType.network, null, the connection closed before the answer was "
                              "complete)");
    }
    void aBodyUntilCloseNeedsTheTlsClose()
    {
        QFETCH(httptest::Script, script);
        QFETCH(QString, expected);
        httptest::ScriptedHttpPeer peer;
        QCOMPARE(peer.listen(&*m_pki), QString());
        peer.setScript(script);
        ApiSettings settings;
        settings.baseUrl = peer.baseUrl();
        settings.tlsConfiguration = trusting(m_pki->ca);
        settings.timeout = 60s;
        ApiService api(settings);
        const Ending ending = finish(verifyCode()(api), 70s);
        QCOMPARE(summary(ending), expected);
        QVERIFY2(ending.elapsedMs < 15000, qPrintable(QString::number(ending.elapsedMs)));
    }

    void bodyBound_data()
    {
        QTest::addColumn<qint64>("maxBodyBytes");
        QTest::addColumn<Answer>("reply");
        QTest::addColumn<QString>("expected");
        // The client drops the connection rather than read on; a short body Qt has read in
        // full leaves it to be used again.
        QTest::addColumn<bool>("dropped");

        const QString tooLong =
            QStringLiteral("ApiException(ApiErrorType.network, null, the answer is larger than %1)");
        // Spaces after the closing brace are valid JSON, so the size can be set freely without
        // changing the result. It must not be below the length of provisionJson, or the number of
        // spaces would be negative.
        const auto padded = [](qsizetype size) -> QByteArray {
            return provisionJson + QByteArray(size - provisionJson.size(), ' ');
        };
        Answer endless = answer(200);
        endless.ending = Answer::Ending::endless;
        Answer declared = answer(200, provisionJson);
        // The declared length of 5,000,000 is over the bound of 65,536, which is reason enough to
        // refuse: the client need not wait for the bytes.
        declared.headers << Header{"Content-Length", "5000000"};

        QTest::newRow("endless body, default bound")
            << qint64(64 << 10) << endless << tooLong.arg(QStringLiteral("64 KB")) << true;
        QTest::newRow("declared length over the bound")
            << qint64(64 << 10) << declared << tooLong.arg(QStringLiteral("64 KB")) << true;
        // The bound is inclusive: 4096 bytes pass, and 4097 in the next row do not.
        QTest::newRow("exactly the bound") << qint64(4096) << answer(200, padded(4096)) << provisionText << false;
        QTest::newRow("one byte over") << qint64(4096) << answer(200, padded(4097))
                                       << tooLong.arg(QStringLiteral("4 KB")) << false;
        // The bound holds for error bodies as well, and takes precedence: 5000 bytes against 4096
        // give a network failure, not an HTTP 500.
        QTest::newRow("error body over the bound") << qint64(4096) << answer(500, QByteArray(5000, 'x'), "text/plain")
                                                   << tooLong.arg(QStringLiteral("4 KB")) << false;
    }

    void bodyBound()
    {
        QFETCH(qint64, maxBodyBytes);
        QFETCH(Answer, reply);
        QFETCH(QString, expected);
        QFETCH(bool, dropped);

        BackendPeer peer;
        startPeer(peer, *m_pki);
        peer.on("/api/verify-code", reply);
        ApiSettings settings = settingsFor(peer);
        settings.maxBodyBytes = maxBodyBytes;
        ApiService api(settings);
        const Ending ending = finish(verifyCode()(api));
        QCOMPARE(summary(ending), expected);
        QCOMPARE(peer.requests().size(), 1);
        if (dropped)
            QTRY_COMPARE_WITH_TIMEOUT(peer.openConnections(), 0, 5000);
        // Shows that the peer really offered more than the bound, so the client stopped it and not
        // the other way round.
        if (reply.ending == Answer::Ending::endless)
            QVERIFY(peer.endlessBytesSent() > maxBodyBytes);
    }

    // dispose ends the calls in flight at once with kind network, and every later call too.
    void disposeDuringCalls()
    {
        BackendPeer peer;
        startPeer(peer, *m_pki);
        Answer silent = answer(200);
        silent.ending = Answer::Ending::silent;
        peer.on("/api/verify-code", silent);
        peer.on("/api/sync-routes", silent);
        // With a limit of 10 s and a wait of 2 s below, the calls are not expected to end by their
        // deadline; dispose() is what ends them.
        ApiService api(settingsFor(peer, 10s));

        const auto first = peers::start(verifyCode()(api));
        const auto second = peers::start(syncRoutes()(api));
        // dispose() has to meet calls that are under way, so the test waits until both requests
        // have arrived.
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests().size(), 2, 5000);
        QElapsedTimer clock;
        clock.start();
        api.dispose();
        for (const auto& outcome : {first, second}) {
            QVERIFY(peers::waitFor(outcome, 2s));
            QVERIFY(outcome->error);
            try {
                std::rethrow_exception(outcome->error);
            } catch (const ApiException& error) {
                QCOMPARE(error.toString(),
                         QStringLiteral("ApiException(ApiErrorType.network, null, the backend client is closed)"));
                QCOMPARE(error.baseUrl(), peer.baseUrl());
            }
        }
        QVERIFY(clock.elapsed() < 2000);

        const Ending later = finish(requestCode()(api));
        QCOMPARE(summary(later),
                 QStringLiteral("ApiException(ApiErrorType.network, null, the backend client is closed)"));
        QCOMPARE(peer.requests().size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(peer.openConnections(), 0, 5000);
        // A second dispose() has to be harmless, and the destructor at the end of the test comes
        // on top of it.
        api.dispose();
    }

    // Destroying the service is dispose: the call in flight fails, nothing crashes.
    void destroyDuringCall()
    {
        BackendPeer peer;
        startPeer(peer, *m_pki);
        Answer slow = answer(200, provisionJson);
        // The answer would come after 3 s, later than the 2 s the test waits, so a call that ends
        // in time was ended by the destruction.
        slow.delayMs = 3000;
        peer.on("/api/verify-code", slow);
        auto api = std::make_unique<ApiService>(settingsFor(peer, 10s));
        const auto outcome = peers::start(verifyCode()(*api));
        QTRY_COMPARE_WITH_TIMEOUT(peer.requests().size(), 1, 5000);
        // The call is still waiting for its answer at this point. It has to end with a failure and
        // must not touch members of the service that are already gone.
        api.reset();
        QVERIFY(peers::waitFor(outcome, 2s));
        QVERIFY(outcome->error);
        try {
            std::rethrow_exception(outcome->error);
        } catch (const ApiException& error) {
            QCOMPARE(error.toString(),
                     QStringLiteral("ApiException(ApiErrorType.network, null, the backend client is closed)"));
        }
        QTRY_COMPARE_WITH_TIMEOUT(peer.openConnections(), 0, 5000);
    }

    // The office's backend as the lab runs it, driven through the client: a new registration,
    // the same address again as an existing one, its QR data, deletion, and a fresh start.
    void officeBackend()
    {
        const QString outboxPath = m_dir.filePath(QStringLiteral("outbox"));
        // Declared before the peer, whose handler keeps a reference to it.
        OfficeBackend office({outboxPath});
        BackendPeer peer;
        startPeer(peer, *m_pki);
        peer.setHandler([&office](const RecordedRequest& request) { return office.handle(request); });
        ApiService api(settingsFor(peer));
        // Reads the code the backend sent last. A line holds the address and the code with a space
        // between; trimming removes the final line end, which would otherwise make the last line
        // empty. No file, or a last line for another address, gives an empty text, which the
        // pattern check on the first code rejects.
        const auto lastCode = [&outboxPath]() -> QString {
            QFile outbox(outboxPath);
            if (!outbox.open(QIODevice::ReadOnly))
                return {};
            const QList<QByteArray> lines = outbox.readAll().trimmed().split('\n');
            const QList<QByteArray> fields = lines.last().split(' ');
            return fields.value(0) == email.toUtf8() ? QString::fromLatin1(fields.value(1)) : QString();
        };
        // The host, port and model given here come back in the last check of the test, in the
        // backend's state; user and path are left out.
        const auto verify = [&api](const QString& code) {
            return finish(asText(api.verifyCode(email, code, QStringLiteral("10.77.0.20"), std::nullopt, 21,
                                                std::nullopt, QStringLiteral("S"))));
        };

        QCOMPARE(summary(finish(requestCode()(api))), QStringLiteral("ok"));
        const QString first = lastCode();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(first).hasMatch());
        // The wrong code is fixed, with a second choice in case the real one happens to equal it.
        // The attempt must not use up the real code, which is accepted next.
        QCOMPARE(
            summary(verify(first == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000"))),
            QStringLiteral("ApiException(ApiErrorType.invalidCode, null, null)"));
        QVERIFY(verify(first).result.startsWith(QStringLiteral("provision tenant1|https://vpn.lab|")));
        // A code works once: the same digits are refused after they have been used.
        QCOMPARE(summary(verify(first)), QStringLiteral("ApiException(ApiErrorType.invalidCode, null, null)"));
        QVERIFY(office.isRegistered(email));
        QCOMPARE(summary(finish(syncRoutes()(api))), QStringLiteral("ok"));
        QCOMPARE(office.syncRoutesCount(email), 1);

        QCOMPARE(summary(finish(requestCode()(api))), QStringLiteral("ok"));
        const QString existing = verify(lastCode()).result;
        QVERIFY2(existing.startsWith(QStringLiteral("existing ")), qPrintable(existing));
        // Nine characters are the word existing and its space. The check before it guarantees that
        // they are there, as sliced() needs a start within the text.
        const QString token = existing.sliced(9);
        QVERIFY(finish(asText(api.fetchExistingQr(email, token))).result.startsWith(QStringLiteral("tenant1|")));
        // A forged token is refused and leaves the registration alone: the real one still deletes
        // it in the next step.
        QCOMPARE(summary(finish(asText(api.fetchExistingQr(email, QStringLiteral("forged"))))),
                 QStringLiteral("ApiException(ApiErrorType.actionTokenInvalid, null, null)"));
        QCOMPARE(summary(finish(asText(api.destroyRegistration(email, token)))), QStringLiteral("ok"));
        QVERIFY(!office.isRegistered(email));
        QCOMPARE(summary(finish(syncRoutes()(api))),
                 QStringLiteral("ApiException(ApiErrorType.httpError, 404, no registration for this address)"));

        QCOMPARE(summary(finish(requestCode()(api))), QStringLiteral("ok"));
        QVERIFY(verify(lastCode()).result.startsWith(QStringLiteral("provision tenant2|")));
        // The backend's state lists the keys in alphabetical order, unlike the request, which
        // sends the port before the model.
        QVERIFY(office.state().contains(R"("pbx":{"pbxHost":"10.77.0.20","pbxModel":"S","pbxPort":21})"));
    }

    void parseIsoDateTime_data()
    {
        QTest::addColumn<QString>("text");
        // The instant in UTC, or empty when the text must not parse.
        QTest::addColumn<QString>("utc");

        // The test runs with TZ=Europe/Athens: UTC+2 in winter, +3 in summer.
        QTest::newRow("Z") << QStringLiteral("2030-01-02T03:04:05Z") << QStringLiteral("2030-01-02T03:04:05.000Z");
        QTest::newRow("offset") << QStringLiteral("2030-01-02T03:04:05+05:30")
                                << QStringLiteral("2030-01-01T21:34:05.000Z");
        QTest::newRow("offset without colon")
            << QStringLiteral("2030-01-02T03:04:05-0100") << QStringLiteral("2030-01-02T04:04:05.000Z");
        QTest::newRow("no zone is local time")
            << QStringLiteral("2030-01-02T03:04:05") << QStringLiteral("2030-01-02T01:04:05.000Z");
        // Summer time is three hours ahead, so 03:04:05 gives 00:04:05; a fixed winter offset
        // would give 01:04:05.
        QTest::newRow("no zone in summer")
            << QStringLiteral("2030-07-02T03:04:05") << QStringLiteral("2030-07-02T00:04:05.000Z");
        QTest::newRow("one fraction digit")
            << QStringLiteral("2030-01-02T03:04:05.5Z") << QStringLiteral("2030-01-02T03:04:05.500Z");
        // Digits past the third are rounded into milliseconds: .123456 gives 123, and .987654321
        // in a later row gives 988.
        QTest::newRow("six fraction digits")
            << QStringLiteral("2030-01-02T03:04:05.123456Z") << QStringLiteral("2030-01-02T03:04:05.123Z");
        QTest::newRow("nine fraction digits, local")
            << QStringLiteral("2030-01-02T03:04:05.123456789") << QStringLiteral("2030-01-02T01:04:05.123Z");
        // .9999 s rounds to 1000 ms, which has to carry through seconds, minutes, hours and day
        // into the year.
        QTest::newRow("fraction rounded into the next year")
            << QStringLiteral("2030-12-31T23:59:59.9999Z") << QStringLiteral("2031-01-01T00:00:00.000Z");
        QTest::newRow("nine digits with an offset")
            << QStringLiteral("2030-01-02T03:04:05.987654321+02:00") << QStringLiteral("2030-01-02T01:04:05.988Z");
        // 2030-03-31 03:00 local does not exist in Athens: the clocks go from 03:00 to 04:00.
        QTest::newRow("local time in the daylight-saving gap")
            << QStringLiteral("2030-03-31T03:30:00") << QStringLiteral("2030-03-31T01:30:00.000Z");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("words") << QStringLiteral("tomorrow") << QString();
        QTest::newRow("no such day") << QStringLiteral("2030-02-30T00:00:00Z") << QString();
        QTest::newRow("offset out of range") << QStringLiteral("2030-01-02T03:04:05+25:00") << QString();
        QTest::newRow("dot without digits") << QStringLiteral("2030-01-02T03:04:05.Z") << QString();
        QTest::newRow("trailing space") << QStringLiteral("2030-01-02T03:04:05Z ") << QString();
        // Looks like the time in the gap above, but the stray letters at the end must still make
        // it fail.
        QTest::newRow("gap-shaped but malformed") << QStringLiteral("2030-03-31T03:30:00ZZ") << QString();
    }

    // Compares instants and not spellings, by way of UTC. In the gap row 03:30 is taken with the
    // winter offset of two hours, which gives 01:30 UTC, the instant that clocks in Athens show as
    // 04:30.
    void parseIsoDateTime()
    {
        QFETCH(QString, text);
        QFETCH(QString, utc);
        const std::optional<QDateTime> parsed = quorvane::parseIsoDateTime(text);
        if (utc.isEmpty()) {
            QVERIFY2(!parsed, qPrintable(parsed->toString(Qt::ISODateWithMs)));
            return;
        }
        QVERIFY(parsed);
        QCOMPARE(parsed->toUTC().toString(Qt::ISODateWithMs), utc);
    }
};

QTEST_GUILESS_MAIN(TestApiService)
#include "tst_api_service.moc"
