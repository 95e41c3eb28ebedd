#pragma once

// The one HTTP/1.1 client of the app: one exchange per connection over a socket of our own, on
// the event loop. Every phase is bounded (connection, head, body, time), the body goes to a sink
// as it arrives, and nothing is asked for that we would then have to undo: no compression, no
// cookies, no authentication, no keep-alive.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quorvane {

using HttpField = std::pair<QByteArray, QByteArray>;

// What went wrong, for callers that word a failure their own way.
enum class HttpFailure {
    invalidRequest,     // not an http(s) URL, or a header that would change the request's framing
    connect,            // name lookup, refused, unreachable, proxy
    tls,                // handshake or certificate
    timeout,            // the whole exchange, or one of its phases, took too long
    idle,               // no bytes for the idle limit
    tooSlow,            // the body arrives slower than the minimum average rate
    closedBeforeAnswer, // the connection ended before a byte of the answer
    closedEarly,        // the connection ended inside the answer
    malformed,          // not HTTP/1.x, or framing that cannot be read
    headTooLarge,       // the head is over its byte or field bound
    encoded,            // a Content-Encoding or transfer coding that was not asked for
    bodyTooLarge,       // the body is over the caller's bound
    sink,               // the sink refused the bytes (a file that cannot be written)
    cancelled,          // the client was closed
};

class HttpError : public std::exception
{
public:
    HttpError(HttpFailure kind, QString message);
    HttpFailure kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    const char* what() const noexcept override;

private:
    HttpFailure m_kind;
    QString m_message;
    QByteArray m_what;
};

// The final head of an answer.
struct HttpResponseHead {
    int status = 0;
    QByteArray reason;
    // Name and value as they came (value without the white space around it), in order.
    QList<HttpField> fields;
    // The declared body length, when there is one and no chunking.
    std::optional<qint64> contentLength;

    // The first value of the field, name in any case; nothing when absent.
    std::optional<QByteArray> value(QByteArrayView name) const;
};

// Where the body goes as it arrives. Each method may refuse with a text, which ends the exchange
// with HttpFailure::sink.
class HttpBodySink
{
public:
    enum class Choice { read, skip };
    virtual ~HttpBodySink() = default;
    // The final head has come; skip ends the exchange there, without reading the body.
    virtual Choice begin(const HttpResponseHead&) { return Choice::read; }
    virtual std::optional<QString> write(QByteArrayView bytes) = 0;
};

// Keeps the body in memory; the caller's bound keeps it small.
class HttpBufferSink final : public HttpBodySink
{
public:
    std::optional<QString> write(QByteArrayView bytes) override
    {
        m_body.append(bytes);
        return std::nullopt;
    }
    const QByteArray& body() const { return m_body; }
    QByteArray take() { return std::exchange(m_body, {}); }

private:
    QByteArray m_body;
};

// Reads one HTTP/1.x answer as its bytes come: interim (1xx) heads are skipped, then the head,
// then a body framed by Content-Length, chunks or the end of the connection. Body bytes go to the
// sink as they arrive, up to maxBody of them; nothing of the body is buffered here.
class HttpResponseReader
{
public:
    enum class Phase { Head, Body, Done, Failed };
    // What a body longer than maxBody does: end the reading there as a truncated body (a page
    // judged on its beginning), or fail it (an answer or a file that must be whole).
    enum class OverBound { truncate, fail };

    // All heads of one answer together, interim ones included.
    static constexpr qsizetype maxHeadBytes = 64 * 1024;
    static constexpr int maxFields = 100;
    static constexpr qsizetype maxChunkLine = 4096;

    HttpResponseReader(qint64 maxBody, HttpBodySink* sink, OverBound overBound = OverBound::truncate)
        : m_maxBody(maxBody), m_sink(sink), m_overBound(overBound)
    {
    }

    Phase phase() const { return m_phase; }
    bool truncated() const { return m_truncated; }
    // The body was not read: the sink skipped it.
    bool skipped() const { return m_skipped; }
    // From the Body phase on.
    const HttpResponseHead& head() const { return m_head; }
    qint64 bodyBytes() const { return m_delivered; }
    // Whether any byte has come.
    bool started() const { return m_started; }
    // Why, once Failed.
    HttpFailure failure() const { return m_failure; }
    const QString& failureText() const { return m_failureText; }

    void feed(QByteArrayView data);
    // The connection has ended. Unless the end was orderly (over TLS: the peer's close_notify), a
    // body framed by the end of the connection may have been cut short, and fails.
    void endOfInput(bool orderly = true);

private:
    enum class Framing { Length, Chunked, UntilClose };
    enum class ChunkStep { Size, Data, DataEnd };

    void fail(HttpFailure kind, QString text);
    qsizetype headEnd();
    void readHeads();
    void readHead(const QByteArray& head);
    void readBody(QByteArrayView in);
    QByteArrayView readChunked(QByteArrayView in);
    void deliver(QByteArrayView data, bool moreFollows);

    qint64 m_maxBody;
    HttpBodySink* m_sink;
    OverBound m_overBound;
    Phase m_phase = Phase::Head;
    Framing m_framing = Framing::UntilClose;
    ChunkStep m_chunkStep = ChunkStep::Size;
    HttpResponseHead m_head;
    qint64 m_remaining = 0;
    qint64 m_delivered = 0;
    qsizetype m_headBytes = 0; // of the heads read so far
    qsizetype m_headScan = 0;  // where the look for the head's end goes on
    int m_headLines = 0;       // complete lines of the head being read
    QByteArray m_buffer;       // the head, or a chunk-size line, or the end of a chunk
    bool m_truncated = false;
    bool m_skipped = false;
    bool m_started = false;
    HttpFailure m_failure = HttpFailure::malformed;
    QString m_failureText;
};

struct HttpRequest {
    QByteArray method = "GET";
    // http or https; the path and query become the target.
    QUrl url;
    // Sent after Host, in this order.
    QList<HttpField> headers;
    // Sent with its Content-Length when the method is not GET or the body is not empty.
    QByteArray body;
};

// The request's bytes: request line, Host, User-Agent, the caller's headers, Content-Length,
// Connection: close, the blank line, the body. Refuses (with why) a method that is not a token, a
// URL without host, and names or values that could split a line or the head.
struct HttpRequestBytes {
    QByteArray bytes;
    QString error;
};
HttpRequestBytes writeHttpRequest(const HttpRequest& request);

struct HttpOptions {
    // Nothing: the system's configuration and CAs. Certificates are always checked, and the host
    // name with them, unless acceptAnyCertificate is set.
    std::optional<QSslConfiguration> tlsConfiguration;
    // Only for a client that sends nothing worth protecting and reads a public page.
    bool acceptAnyCertificate = false;
    // The system's proxy configuration (loopback bypasses it); off for devices on the LAN.
    bool useSystemProxy = true;
    // The proxy found beforehand (lookUpProxy); nothing means it is looked up for this exchange.
    std::optional<QNetworkProxy> proxy;
    // Over TLS, a body that runs until the connection ends is whole only when the peer ended it
    // with close_notify; a bare TCP end or a reset may be an attacker's cut. Off for a page judged
    // on its beginning.
    bool untilCloseNeedsTlsClose = true;

    // The whole exchange, from the start to the last byte of the body.
    std::optional<std::chrono::milliseconds> totalTimeout;
    // Connected (and the TLS handshake done) within this of the start.
    std::optional<std::chrono::milliseconds> connectTimeout;
    // The complete head within this of sending the request.
    std::optional<std::chrono::milliseconds> headTimeout;
    // The complete body within this of the head.
    std::optional<std::chrono::milliseconds> bodyTimeout;
    // Fails when no byte arrives for this long, from the start on.
    std::optional<std::chrono::milliseconds> idleTimeout;
    // The body must arrive at least this fast on average, judged from `rateGrace` after the start.
    qint64 minimumBytesPerSecond = 0;
    std::chrono::milliseconds rateGrace{0};

    qint64 maxBodyBytes = qint64(64) << 10;
    HttpResponseReader::OverBound overBound = HttpResponseReader::OverBound::fail;
    // Bytes read from the socket in one turn of the event loop; Qt holds no more than this unread.
    qint64 readPieceBytes = qint64(64) << 10;
    // The kernel's receive buffer for the connection. Unset, it is the system's, which grows to
    // megabytes on a fast link.
    std::optional<int> receiveBufferBytes;
};

// What an exchange that ended well gives: the head, and what became of the body.
struct HttpResponse {
    HttpResponseHead head;
    qint64 bodyBytes = 0;
    // The body went on past maxBodyBytes (OverBound::truncate only).
    bool truncated = false;
    // The sink skipped the body.
    bool skipped = false;
};

// Closing a client ends its exchanges in flight at once with HttpFailure::cancelled, and every
// later one too. An exchange may outlive its client: it shares only this state with it.
class HttpClient
{
public:
    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The sink must live until the exchange ends. Throws HttpError.
    QCoro::Task<HttpResponse> send(HttpRequest request, HttpOptions options, HttpBodySink* sink) const;

    void close();
    bool isClosed() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

// One exchange without a client of its own to close it.
QCoro::Task<HttpResponse> httpExchange(HttpRequest request, HttpOptions options, HttpBodySink* sink);

// The system's proxy for a URL, as Qt's own HTTP stack would choose it; only a proxy that can tunnel
// is used (TLS runs from us to the server), and loopback goes direct.
struct ProxyChoice {
    QNetworkProxy proxy{QNetworkProxy::NoProxy};
    // Why the exchange goes direct though a proxy may be set, for a support report; empty otherwise.
    QString note;
};
using ProxyQuery = std::function<QList<QNetworkProxy>(const QUrl&)>;
// Looked up on a thread of its own, never the UI thread: with a proxy auto-configuration file the
// system fetches and runs it, which can take long. A lookup that takes longer than `limit` goes
// direct and says so. `query` replaces the system's lookup (tests).
QCoro::Task<ProxyChoice> lookUpProxy(QUrl url, std::chrono::milliseconds limit, ProxyQuery query = {});
// Ends the lookups before the app's exit (done at its quit): those not yet started are dropped, the
// running ones waited for up to `bound`, and then their threads are gone. False when one still runs
// (stuck in the system); a later call tries again.
bool finishProxyLookups(std::chrono::milliseconds bound);

// "20 s", "300 ms": a limit as messages name it.
QString describeLimit(std::chrono::milliseconds limit);

// Loads the TLS library and its defaults on a thread of the pool, once. The first TLS connection
// would otherwise do it on the UI thread: tens of milliseconds in which the window does not answer.
void prepareTls();

} // namespace quorvane
