/*
 * Runs real HTTP exchanges against scripted peers on loopback and checks how each one ends, how
 * long it took and, where a peer floods the client, how much memory it cost. A typical test starts
 * a peer with a certificate from the shared test CA, gives it a script of steps, and passes the
 * client's task to exchange(), which waits for the end and packs the result into an Ending.
 * summary() then flattens that into one string, so the data tables can state a body or a failure
 * as plain text. Most tests begin with trustingOptions(), which needs the certificates made in
 * initTestCase(). The last tests leave exchanges aside and check the proxy lookup, its time limit
 * and the end of its threads.
 */
#include "app/services/http_client.h"
#include "build_settings.h"

#include "peers/backend_peer.h"
#include "peers/connect_proxy.h"
#include "peers/scripted_http_peer.h"
#include "peers/task_runner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <sys/syscall.h>
#include <unistd.h>

using namespace quorvane;
using namespace httptest;
using namespace std::chrono_literals;

namespace {

using Fields = QList<std::pair<QByteArray, QByteArray>>;

// What one exchange left behind, copied out after the wait. With finished false, neither response
// nor error need be set, so look at finished first, then at error, and only then dereference
// response, as summary() does.
struct Ending {
    bool finished = false;
    std::optional<HttpResponse> response;
    std::optional<HttpError> error;
    QByteArray body;
    qint64 elapsedMs = 0;
    qint64 memoryGrowth = 0;
};

// How much resident memory one exchange may add. AddressSanitizer keeps freed blocks in quarantine
// and adds shadow memory, so its builds get more room; what this guards against is hundreds of MB.
#if defined(__SANITIZE_ADDRESS__)
constexpr qint64 memoryBound = 64 << 20;
#else
// Compared with Ending::memoryGrowth, the difference between two samples, so it leaves room for
// ordinary allocations of the peer too, which lives in this same process.
constexpr qint64 memoryBound = 8 << 20;
#endif

// Resident memory, from the kernel's own count.
qint64 residentBytes()
{
    // The second field of statm counts resident pages: with "2500 1200 ..." the result is 1200 *
    // 4096 = 4915200 bytes. A missing field makes value(1) an empty array, which converts to 0.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * 4096;
}

// Starts the task, waits for its end and gathers the result. The sink must be the one the task
// writes to if the body is to mean anything; sinks() passes an unrelated one because it looks only
// at the error. The default limit of 10 s lies above the 5 s total timeout of trustingOptions(),
// so a stuck exchange normally shows the client's own timeout and not "did not finish".
Ending exchange(QCoro::Task<HttpResponse> task, HttpBufferSink& sink, std::chrono::milliseconds limit = 10s)
{
    // Sampled before the task starts, so that whatever the exchange allocates from its first step
    // on counts as growth.
    const qint64 before = residentBytes();
    QElapsedTimer clock;
    clock.start();
    const auto outcome = peers::start(std::move(task));
    Ending ending;
    ending.finished = peers::waitFor(outcome, limit);
    ending.elapsedMs = clock.elapsed();
    ending.memoryGrowth = residentBytes() - before;
    ending.response = outcome->value;
    ending.body = sink.body();
    // The failure arrives as an exception pointer, and rethrowing it is how its type is recovered.
    // Only an HttpError becomes part of the Ending; an exception of another type leaves this
    // function and the test that called it.
    if (outcome->error) {
        try {
            std::rethrow_exception(outcome->error);
        } catch (const HttpError& error) {
            ending.error = error;
        }
    }
    return ending;
}

HttpRequest get(const QString& url)
{
    HttpRequest request;
    request.url = QUrl(url);
    return request;
}

// Gives the prefix that the expected strings in the data tables begin with, so a renamed text here
// must be changed there too. The switch has no default, which lets the compiler warn about an
// enumerator without a case; the empty string after it only serves values outside the enumeration.
QString kindName(HttpFailure kind)
{
    switch (kind) {
    case HttpFailure::invalidRequest:
        return QStringLiteral("invalidRequest");
    case HttpFailure::connect:
        return QStringLiteral("connect");
    case HttpFailure::tls:
        return QStringLiteral("tls");
    case HttpFailure::timeout:
        return QStringLiteral("timeout");
    case HttpFailure::idle:
        return QStringLiteral("idle");
    case HttpFailure::tooSlow:
        return QStringLiteral("tooSlow");
    case HttpFailure::closedBeforeAnswer:
        return QStringLiteral("closedBeforeAnswer");
    case HttpFailure::closedEarly:
        return QStringLiteral("closedEarly");
    case HttpFailure::malformed:
        return QStringLiteral("malformed");
    case HttpFailure::headTooLarge:
        return QStringLiteral("headTooLarge");
    case HttpFailure::encoded:
        return QStringLiteral("encoded");
    case HttpFailure::bodyTooLarge:
        return QStringLiteral("bodyTooLarge");
    case HttpFailure::sink:
        return QStringLiteral("sink");
    case HttpFailure::cancelled:
        return QStringLiteral("cancelled");
    }
    return QString();
}

// Makes one comparable line of an Ending: status 200 with body "ok" gives "200 ok", a refusing
// sink gives "sink: No space left on device". An empty body leaves the space behind the status,
// hence the "204 " expected in framings_data().
QString summary(const Ending& ending)
{
    if (!ending.finished)
        return QStringLiteral("<did not finish>");
    if (ending.error)
        return kindName(ending.error->kind()) + QStringLiteral(": ") + ending.error->message();
    // The body is appended after arg() has run, so a "%1" inside it stays as it is. Latin-1 maps
    // each byte to one character, so no byte of the body is lost in the comparison.
    return QStringLiteral("%1 ").arg(ending.response->head.status) + QString::fromLatin1(ending.body);
}

// A sink that takes a few bytes and then refuses, as a full disk would.
class RefusingSink final : public HttpBodySink
{
public:
    // Adds the new bytes before it compares, so the write that passes 10 in total is the one
    // refused: after writes of 4 and 4 bytes, a third of 4 makes 12 and fails, while a total of
    // exactly 10 is still taken. The returned text becomes the message of the exchange's error.
    std::optional<QString> write(QByteArrayView bytes) override
    {
        m_taken += bytes.size();
        if (m_taken > 10)
            return QStringLiteral("No space left on device");
        return std::nullopt;
    }

private:
    qint64 m_taken = 0;
};

} // namespace

// Lets the data tables hold these types as columns and QFETCH read them back. The macro has to
// stand at global scope, outside the unnamed namespace above.
Q_DECLARE_METATYPE(Script)
Q_DECLARE_METATYPE(HttpOptions)

class TestHttpClient final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Empty until initTestCase() fills them. The tests dereference them without a check, which
    // works because Qt Test runs no test function once initTestCase() has failed.
    std::optional<backendtest::TestPki> m_pki;
    // A second CA whose server certificate names only the address. proxy() uses it to get a
    // certificate that is trusted and yet does not carry the proxied host name.
    std::optional<backendtest::TestPki> m_ipOnlyPki;

    // The starting point for most tests: trusts the first test CA and ends an exchange after 5 s
    // at the latest. Returned by value, so a test can change its copy without touching the others.
    HttpOptions trustingOptions() const
    {
        HttpOptions options;
        options.tlsConfiguration = backendtest::trusting(m_pki->ca);
        options.totalTimeout = 5s;
        return options;
    }

    // Puts the peer into listening state; port() and baseUrl() are used only after this. A null
    // pki gives a peer without TLS, which unreachable() and hostileProxies() need.
    void startPeer(ScriptedHttpPeer& peer, const backendtest::TestPki* pki)
    {
        const QString error = peer.listen(pki);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

private Q_SLOTS:
    // Runs once before the tests. The certificates are made here and shared, so the tests do not
    // each generate keys.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString error;
        m_pki = backendtest::makeTestPki(m_dir.filePath(QStringLiteral("pki")), QStringLiteral("HTTP Test CA"),
                                         {QStringLiteral("IP:127.0.0.1"), QStringLiteral("DNS:backend.proxied.test")},
                                         &error);
        QVERIFY2(m_pki, qPrintable(error));
        m_ipOnlyPki =
            backendtest::makeTestPki(m_dir.filePath(QStringLiteral("ip-only")), QStringLiteral("HTTP Test CA 2"),
                                     {QStringLiteral("IP:127.0.0.1")}, &error);
        QVERIFY2(m_ipOnlyPki, qPrintable(error));
    }

    // The request carries what the caller gave and the client's framing, nothing else: no
    // compression, language, cookies or credentials asked for.
    void requestIsExactlyWhatWasAsked()
    {
        ScriptedHttpPeer peer;
        startPeer(peer, &*m_pki);
        peer.setScript({Step::send(response(200, {{"Content-Length", "2"}}, "ok"))});
        // The query is already percent-encoded and must reach the peer in that form; decoding it
        // on the way would put raw non-ASCII bytes into the request line.
        HttpRequest request = get(peer.baseUrl() + QStringLiteral("/api/verify-code?x=%C3%A9"));
        request.method = "POST";
        request.headers = {{"Content-Type", "application/json"}};
        // Seven bytes long, which is where the Content-Length of 7 in the expected head comes
        // from.
        request.body = R"({"a":1})";
        HttpBufferSink sink;
        const Ending ending = exchange(httpExchange(request, trustingOptions(), &sink), sink);
        QCOMPARE(summary(ending), QStringLiteral("200 ok"));
        // Compares the whole head byte for byte, so an added header, another order or a different
        // spelling fails, not just a missing field. The port appears in Host because it is not the
        // default one of https.
        QCOMPARE(peer.requestHeads(),
                 QList<QByteArray>{
                     "POST /api/verify-code?x=%C3%A9 HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(peer.port()) +
                     "\r\nUser-Agent: Quorvane/" + QByteArray(build::version) +
                     "\r\nContent-Type: application/json\r\nContent-Length: 7\r\nConnection: "
                     "close\r\n\r\n"});
        QCOMPARE(peer.requestBodies(), QList<QByteArray>{R"({"a":1})"});
    }

    // Rows come in two kinds: those with a head and an empty refusal must be written exactly so,
    // those with a refusal must yield no bytes at all.
    void requestWriter_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("url");
        QTest::addColumn<Fields>("headers");
        // The head up to the caller's headers, or the start of the refusal.
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QString>("refusal");
        const QByteArray agent = "User-Agent: Quorvane/" + QByteArray(build::version) + "\r\n";
        // Covers three normalisations at once: the host goes to lower case, 443 is dropped because
        // it is the default of https, and the empty path becomes "/".
        QTest::newRow("default port left out, no path")
            << QByteArray("GET") << QStringLiteral("https://Pkgs.Example.com:443") << Fields{}
            << "GET / HTTP/1.1\r\nHost: pkgs.example.com\r\n" + agent + "Connection: close\r\n\r\n"
            << QString();
        // 8080 is not the default port of http and so stays in Host, behind the brackets that keep
        // the address's own colons apart from it. The space in the path is encoded as %20, since a
        // raw one would split the request line.
        QTest::newRow("IPv6 in brackets, other port")
            << QByteArray("GET") << QStringLiteral("http://[::1]:8080/a b") << Fields{}
            << "GET /a%20b HTTP/1.1\r\nHost: [::1]:8080\r\n" + agent + "Connection: close\r\n\r\n"
            << QString();
        // The Host line must be ASCII, so the name goes out in its encoded "xn--" form.
        QTest::newRow("host name not ASCII")
            << QByteArray("GET") << QStringLiteral("https://γραφείο.example/") << Fields{}
            << "GET / HTTP/1.1\r\nHost: xn--kxadfj5ci0b.example\r\n" + agent + "Connection: close\r\n\r\n"
            << QString();
        QTest::newRow("fragment not sent") << QByteArray("GET") << QStringLiteral("https://h/p?q=1#frag") << Fields{}
                                           << "GET /p?q=1 HTTP/1.1\r\nHost: h\r\n" + agent + "Connection: close\r\n\r\n"
                                           << QString();
        // Written as it is, this value would end its own line and add a second Host header to the
        // request, so the writer has to refuse it and not strip it.
        QTest::newRow("CR LF in a value")
            << QByteArray("GET") << QStringLiteral("https://h/") << Fields{{"X", "a\r\nHost: evil"}} << QByteArray()
            << QStringLiteral("the value of X would break the head");
        // The length is given because a QByteArray built from a plain literal stops at the first
        // NUL; without the 3 the value would be just "a" and the row would test nothing.
        QTest::newRow("NUL in a value") << QByteArray("GET") << QStringLiteral("https://h/")
                                        << Fields{{"X", QByteArray("a\0b", 3)}} << QByteArray()
                                        << QStringLiteral("the value of X would break the head");
        QTest::newRow("colon in a name") << QByteArray("GET") << QStringLiteral("https://h/") << Fields{{"X:Y", "1"}}
                                         << QByteArray() << QStringLiteral("a header name is not a token");
        // Header names do not depend on case, so this lower-case one would stand beside the
        // client's own Content-Length as a second, contradicting length.
        QTest::newRow("a second Content-Length")
            << QByteArray("POST") << QStringLiteral("https://h/") << Fields{{"content-length", "0"}} << QByteArray()
            << QStringLiteral("the client sets content-length itself");
        // A space in the method would add a further word to the request line: "GET /x / HTTP/1.1".
        QTest::newRow("method with a space") << QByteArray("GET /x") << QStringLiteral("https://h/") << Fields{}
                                             << QByteArray() << QStringLiteral("the method is not a token");
        QTest::newRow("credentials in the URL") << QByteArray("GET") << QStringLiteral("https://u:p@h/") << Fields{}
                                                << QByteArray() << QStringLiteral("the URL carries credentials");
        QTest::newRow("not http") << QByteArray("GET") << QStringLiteral("ftp://h/") << Fields{} << QByteArray()
                                  << QStringLiteral("unsupported protocol \"ftp\"");
        // A relative URL has an empty scheme, which is why the message quotes nothing between its
        // quotation marks.
        QTest::newRow("no scheme") << QByteArray("GET") << QStringLiteral("/api/x") << Fields{} << QByteArray()
                                   << QStringLiteral("unsupported protocol \"\"");
    }
    void requestWriter()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, url);
        QFETCH(Fields, headers);
        QFETCH(QByteArray, head);
        QFETCH(QString, refusal);
        HttpRequest request;
        request.method = method;
        request.url = QUrl(url);
        request.headers = headers;
        const HttpRequestBytes written = writeHttpRequest(request);
        // An empty refusal marks a row that must succeed. Refusals are matched by their beginning,
        // so the writer may add detail after it, and the bytes must be empty so that no half-built
        // head can be sent by a caller.
        if (refusal.isEmpty()) {
            QCOMPARE(written.error, QString());
            QCOMPARE(written.bytes, head);
        } else {
            QVERIFY2(written.error.startsWith(refusal), qPrintable(written.error));
            QVERIFY(written.bytes.isEmpty());
        }
    }

    // Every way a real server frames a body.
    void framings_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Content-Length") << response(200, {{"Content-Length", "5"}}, "hello")
                                        << QStringLiteral("200 hello");
        // A list of equal values counts as one length, here 5. Differing lengths are an error,
        // which the row "two lengths" in hostileAnswers_data() covers.
        QTest::newRow("Content-Length listed twice alike")
            << response(200, {{"Content-Length", "5, 5"}}, "hello") << QStringLiteral("200 hello");
        // Read as 2 bytes "he" with the extension ";a=b" ignored, then 3 bytes "llo", then the
        // zero chunk. The trailer after it has to be consumed without becoming part of the body.
        QTest::newRow("chunked with extensions")
            << response(200, {{"Transfer-Encoding", "chunked"}}, "2;a=b\r\nhe\r\n3\r\nllo\r\n0\r\nX-Trailer: 1\r\n\r\n")
            << QStringLiteral("200 hello");
        // Neither a length nor chunks are given, so the close step that framings() adds is the
        // only thing that marks the end of the five bytes.
        QTest::newRow("until the connection closes")
            << response(200, {{"Connection", "close"}}, "hello") << QStringLiteral("200 hello");
        // Two 1xx answers come before the real one. Each is a complete head without a body; taking
        // the first as the answer would give a summary beginning with "100".
        QTest::newRow("interim answers first")
            << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" +
                   response(200, {{"Content-Length", "2"}}, "ok")
            << QStringLiteral("200 ok");
        // A 204 has no body by definition, so the exchange is complete after the head although no
        // length is given.
        QTest::newRow("204 without a body") << response(204, {}) << QStringLiteral("204 ");
        QTest::newRow("identity encoding named")
            << response(200, {{"Content-Encoding", "identity"}, {"Content-Length", "2"}}, "ok")
            << QStringLiteral("200 ok");
        QTest::newRow("bare LF line ends")
            << QByteArray("HTTP/1.0 200 OK\nContent-Length: 2\n\nok") << QStringLiteral("200 ok");
    }
    void framings()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, expected);
        ScriptedHttpPeer peer;
        startPeer(peer, &*m_pki);
        // The close after the answer is what ends the body in the row without a length; where the
        // framing marks the end itself, the body is already complete by then.
        peer.setScript({Step::send(answer), Step::close()});
        HttpBufferSink sink;
        const Ending ending = exchange(httpExchange(get(peer.baseUrl()), trustingOptions(), &sink), sink);
        QCOMPARE(summary(ending), expected);
    }

    // What a hostile or broken server can do; each ends within its bound, with its own failure or
    // the whole answer it did send, and memory stays flat: nothing of an endless head or body piles up.
    void hostileAnswers_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("withinMs");

        // Eight MiB of zeros, compressed. Sent over and over, it costs the peer little, while a
        // client that inflated even one member into memory would use up the whole memoryBound of a
        // build without AddressSanitizer.
        const QByteArray bombMember = gzipped(QByteArray(8 << 20, '\0'));
        QVERIFY(!bombMember.isEmpty());
        const QByteArray okHead = "HTTP/1.1 200 OK\r\n";

        // The line never ends, so only a limit counted while the bytes come in can stop the
        // reader; waiting for the line end first would collect the 4096-byte blocks until the
        // timeout.
        QTest::newRow("endless status line")
            << Script{Step::send("HTTP/1.1 200 "), Step::repeat(QByteArray(4096, 'A'))}
            << QStringLiteral("headTooLarge: the server's answer has more than 64 KB of headers") << 3000;
        QTest::newRow("endless header line")
            << Script{Step::send(okHead + "X-Long: "), Step::repeat(QByteArray(4096, 'a'))}
            << QStringLiteral("headTooLarge: the server's answer has more than 64 KB of headers") << 3000;
        // Each field is 8 bytes, so 100 of them make only 800. The limit on the number of fields
        // therefore trips long before the 64 KB one, and the message tells the two apart.
        QTest::newRow("endless header fields")
            << Script{Step::send(okHead), Step::repeat("X-A: b\r\n")}
            << QStringLiteral("headTooLarge: the answer's head has more than 100 fields") << 3000;
        // One interim answer is 25 bytes and complete in itself. The 64 KB limit is reached only
        // after some 2600 of them, so it must be counted across all heads of the exchange and not
        // start again with each.
        QTest::newRow("endless interim answers")
            << Script{Step::repeat("HTTP/1.1 100 Continue\r\n\r\n")}
            << QStringLiteral("headTooLarge: the server's answer has more than 64 KB of headers") << 3000;
        // The declared length is far over the body limit as well; expecting "encoded" pins down
        // that the encoding is judged first.
        QTest::newRow("a gzip bomb, never asked for")
            << Script{Step::send(response(200, {{"Content-Encoding", "gzip"}, {"Content-Length", "900000000"}})),
                      Step::repeat(bombMember)}
            << QStringLiteral("encoded: the server sent a compressed answer (gzip)") << 3000;
        QTest::newRow("a transfer coding never asked for")
            << Script{Step::send(response(200, {{"Transfer-Encoding", "gzip, chunked"}})), Step::repeat(bombMember)}
            << QStringLiteral("encoded: the server sent a compressed answer (gzip)") << 3000;
        // Compressed after the chunking: named as the compression it is.
        QTest::newRow("compressed after chunking")
            << Script{Step::send(response(200, {{"Transfer-Encoding", "chunked, gzip"}})), Step::repeat(bombMember)}
            << QStringLiteral("encoded: the server sent a compressed answer (gzip)") << 3000;
        // The digits are valid hexadecimal and the line end never comes, so the length of the line
        // has to be bounded before the number is converted.
        QTest::newRow("endless chunk-size line")
            << Script{Step::send(response(200, {{"Transfer-Encoding", "chunked"}})), Step::repeat("fff")}
            << QStringLiteral("malformed: a chunk-size line is longer than 4 KB") << 3000;
        // Common number parsers accept a sign, and a negative size would upset the count of bytes
        // left to read. The sign must make the size malformed.
        QTest::newRow("chunk size with a sign")
            << Script{Step::send(response(200, {{"Transfer-Encoding", "chunked"}}, "-5\r\nhello\r\n0\r\n\r\n"))}
            << QStringLiteral("malformed: a chunk size is not a hexadecimal number (\"-5\")") << 3000;
        // The first length alone would fit the body "ok". The message quotes "3", the value that
        // contradicts it.
        QTest::newRow("two lengths")
            << Script{Step::send(response(200, {{"Content-Length", "2"}, {"Content-Length", "3"}}, "ok"))}
            << QStringLiteral("malformed: the answer's Content-Length is not one number (\"3\")") << 3000;
        QTest::newRow("not HTTP") << Script{Step::send("SSH-2.0-OpenSSH_9.2\r\n\r\n")}
                                  << QStringLiteral("malformed: the answer does not begin with an HTTP/1.x status line "
                                                    "(\"SSH-2.0-OpenSSH_9.2\")")
                                  << 3000;
        // No body byte is sent at all, so the failure has to come from the declared length; a
        // client that counted only received bytes would end with the timeout instead.
        QTest::newRow("endless body") << Script{Step::send(response(200, {{"Content-Length", "900000000000"}}))}
                                      << QStringLiteral("bodyTooLarge: the answer is larger than 64 KB") << 3000;
        // Nothing is declared here, so the bytes must be counted as they come. A size of 1000 in
        // hexadecimal is 4096, matching the data; sixteen such chunks make 65536 bytes and the
        // next one passes the limit.
        QTest::newRow("endless body, undeclared")
            << Script{Step::send(response(200, {{"Transfer-Encoding", "chunked"}})),
                      Step::repeat("1000\r\n" + QByteArray(4096, 'b') + "\r\n")}
            << QStringLiteral("bodyTooLarge: the answer is larger than 64 KB") << 3000;
        QTest::newRow("closed before a byte") << Script{Step::close()}
                                              << QStringLiteral("closedBeforeAnswer: the connection closed before "
                                                                "any answer came")
                                              << 3000;
        // Only 5 of the 10 declared bytes arrive. A close ends the body only when no length was
        // given, as in framings_data(); here it must be an error.
        QTest::newRow("closed inside the body")
            << Script{Step::send(response(200, {{"Content-Length", "10"}}, "12345")), Step::close()}
            << QStringLiteral("closedEarly: the connection closed before the answer was complete") << 3000;
        // close_notify ends the answer when it comes, also from a server that leaves the TCP
        // connection open for the client to close: whole when the body runs until the close.
        QTest::newRow("close_notify after a body until the close, TCP left open")
            << Script{Step::send(response(200, {{"Connection", "close"}}, "hello")), Step::closeNotify()}
            << QStringLiteral("200 hello") << 1000;
        // The bound of 1000 ms in these close_notify rows is below the total timeout of 1500 ms,
        // so the alert itself must have ended the exchange and not the clock.
        QTest::newRow("close_notify inside the body, TCP left open")
            << Script{Step::send(response(200, {{"Content-Length", "10"}}, "12345")), Step::closeNotify()}
            << QStringLiteral("closedEarly: the connection closed before the answer was complete") << 1000;
        QTest::newRow("close_notify before a byte, TCP left open")
            << Script{Step::closeNotify()}
            << QStringLiteral("closedBeforeAnswer: the connection closed before any answer came") << 1000;
        // An empty script gives the peer nothing to send, so the total timeout set in
        // hostileAnswers() is what ends the exchange.
        QTest::newRow("no answer") << Script{} << QStringLiteral("timeout: no complete answer within 1500 ms") << 2500;
        // The full body would take 100 * 50 ms = 5 s. Around 30 bytes are through when the 1500 ms
        // are over, which shows that arriving data does not push the total deadline back.
        QTest::newRow("one body byte at a time, past the deadline")
            << Script{Step::send(response(200, {{"Content-Length", "100"}})), Step::drip(QByteArray(100, 'x'), 50)}
            << QStringLiteral("timeout: no complete answer within 1500 ms") << 2500;
    }
    void hostileAnswers()
    {
        QFETCH(Script, script);
        QFETCH(QString, expected);
        QFETCH(int, withinMs);
        ScriptedHttpPeer peer;
        startPeer(peer, &*m_pki);
        peer.setScript(script);
        HttpOptions options = trustingOptions();
        // Shorter than the 5 s of trustingOptions() so that the rows ending in a timeout stay
        // quick; their message names this number and must change along with it.
        options.totalTimeout = 1500ms;
        HttpBufferSink sink;
        const Ending ending = exchange(httpExchange(get(peer.baseUrl()), options, &sink), sink);
        QCOMPARE(summary(ending), expected);
        QVERIFY2(ending.elapsedMs < withinMs, qPrintable(QString::number(ending.elapsedMs)));
        QVERIFY2(ending.memoryGrowth < memoryBound, qPrintable(QString::number(ending.memoryGrowth)));
        // Holds for failures too: bytes past the limit must not have reached the sink before the
        // error was raised.
        QVERIFY(sink.body().size() <= options.maxBodyBytes);
        // The connection is dropped, not drained.
        QTRY_COMPARE_WITH_TIMEOUT(peer.openConnections(), 0, 5000);
        // Shift binds tighter than comparison, so this reads as less than 32 MiB. The allowance
        // covers what the socket buffers swallow before the peer notices the drop; an endless step
        // that was being drained would go far beyond it.
        QVERIFY2(peer.bytesSent() < 32 << 20, qPrintable(QString::number(peer.bytesSent())));
    }

    // The limits that bound a slow server: idle, the average rate, and each phase.
    void limits_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<HttpOptions>("options");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("atLeastMs");
        QTest::addColumn<int>("withinMs");
        // The declared 1000000 bytes are never delivered, so a row can end only by one of its
        // limits. The options that get as far as the body need maxBodyBytes of 1 << 20 (1048576),
        // as the default of 64 KB would refuse this length at once.
        const QByteArray head = response(200, {{"Content-Length", "1000000"}});
        HttpOptions idle;
        idle.idleTimeout = 400ms;
        idle.maxBodyBytes = 1 << 20;
        // Starts as a copy for the larger body limit, then raises the idle limit to 5 s so that it
        // cannot end the exchange before the rate does.
        HttpOptions rate = idle;
        rate.idleTimeout = 5s;
        rate.minimumBytesPerSecond = 1000;
        // The rate is not judged before 600 ms have passed. By then a drip of one byte per 100 ms
        // has brought about 6 bytes, where 1000 bytes/s would ask for 600.
        rate.rateGrace = 600ms;
        HttpOptions phases;
        phases.headTimeout = 400ms;
        HttpOptions body;
        body.bodyTimeout = 400ms;
        body.maxBodyBytes = 1 << 20;
        // A byte every 100 ms never leaves the idle limit, but falls far short of the rate.
        QTest::newRow("drip under the rate")
            << Script{Step::send(head), Step::drip(QByteArray(1000, 'x'), 100)} << rate
            << QStringLiteral("tooSlow: the data came slower than 1000 bytes/s on average") << 600 << 1500;
        QTest::newRow("silence after the head") << Script{Step::send(head + "abc")} << idle
                                                << QStringLiteral("idle: no data received for 400 ms") << 400 << 1500;
        // The last of the eight bytes comes at least 7 * 200 = 1400 ms after the first, and the
        // idle limit adds 400, hence the lower bound of 1800. The long pause keeps the connection
        // open; a close would end the body early and give another failure.
        QTest::newRow("a byte now and then keeps the idle limit away")
            << Script{Step::send(head), Step::drip("abcdefgh", 200), Step::pause(60000)} << idle
            << QStringLiteral("idle: no data received for 400 ms") << 1800 << 3500;
        // The 17 bytes take about 850 ms and contain no blank line, so the head is still
        // incomplete at 400 ms even though data keeps coming.
        QTest::newRow("no head in time") << Script{Step::drip("HTTP/1.1 200 OK\r\n", 50)} << phases
                                         << QStringLiteral("timeout: no answer within 400 ms") << 400 << 1500;
        // Bytes arrive every 50 ms, well inside any idle limit used here, and would go on for 5 s.
        // Only the limit on the body as a whole can end this at 400 ms.
        QTest::newRow("no end of body in time")
            << Script{Step::send(head), Step::drip(QByteArray(100, 'x'), 50)} << body
            << QStringLiteral("timeout: the body did not end within 400 ms") << 400 << 1500;
    }
    void limits()
    {
        QFETCH(Script, script);
        QFETCH(HttpOptions, options);
        QFETCH(QString, expected);
        QFETCH(int, atLeastMs);
        QFETCH(int, withinMs);
        ScriptedHttpPeer peer;
        startPeer(peer, &*m_pki);
        peer.setScript(script);
        // The rows carry only limits; the trust is added here to the fetched copy. The handshake
        // with the peer would fail without it, and no limit would be reached.
        options.tlsConfiguration = backendtest::trusting(m_pki->ca);
        HttpBufferSink sink;
        const Ending ending = exchange(httpExchange(get(peer.baseUrl()), options, &sink), sink);
        QCOMPARE(summary(ending), expected);
        // The lower bound matters as much as the upper one: it catches a limit that fires too
        // early or is measured from the wrong moment.
        QVERIFY2(ending.elapsedMs >= atLeastMs && ending.elapsedMs < withinMs,
                 qPrintable(QString::number(ending.elapsedMs)));
    }

    // The status line alone judges the answer: redirects are not followed and challenges not
    // answered, for the caller to decide.
    void statusAlone_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("status");
        QTest::newRow("307") << response(307, {{"Location", "/elsewhere"}, {"Content-Length", "0"}}) << 307;
        // The target is a loopback port where no peer was started, so a client that followed the
        // redirect would report a failure to connect and not the 308.
        QTest::newRow("308") << response(308, {{"Location", "https://127.0.0.1:1/"}, {"Content-Length", "0"}}) << 308;
        // Offers two schemes that some HTTP stacks answer by themselves with the login of the
        // current user. The 401 has to come back untouched.
        QTest::newRow("401 with an NTLM challenge")
            << response(401, {{"WWW-Authenticate", "NTLM"}, {"WWW-Authenticate", "Negotiate"}, {"Content-Length", "0"}})
            << 401;
        QTest::newRow("407") << response(407, {{"Proxy-Authenticate", "Basic realm=\"x\""}, {"Content-Length", "0"}})
                             << 407;
    }
    void statusAlone()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        ScriptedHttpPeer peer;
        startPeer(peer, &*m_pki);
        peer.setScript({Step::send(answer)});
        HttpBufferSink sink;
        const Ending ending = exchange(httpExchange(get(peer.baseUrl()), trustingOptions(), &sink), sink);
        QVERIFY2(ending.response, qPrintable(summary(ending)));
        QCOMPARE(ending.response->head.status, status);
        // A followed redirect or an answered challenge would come as a further request. The pause
        // gives it time to show up; without it the count of 1 could be read too early.
        QTest::qWait(100);
        QCOMPARE(peer.connectionCount(), 1);
        QVERIFY(!peer.requestHeads().constFirst().contains("Authorization"));
    }

    // A sink that refuses ends the exchange with its reason; one that skips ends it after the head.
    void sinks()
    {
        ScriptedHttpPeer peer;
        startPeer(peer, &*m_pki);
        peer.setScript({Step::send(response(200, {{"Content-Length", "100000"}})), Step::repeat("z", 100000)});
        HttpOptions options = trustingOptions();
        // Above the 100000 bytes of the script, so the sink's refusal is reached and not the limit
        // on the body.
        options.maxBodyBytes = 1 << 20;
        RefusingSink refusing;
        HttpBufferSink unused;
        // The refusing sink keeps no bytes, and exchange() wants a buffer to read the body from,
        // so it gets an unrelated one that stays empty.
        const Ending refused = exchange(httpExchange(get(peer.baseUrl()), options, &refusing), unused);
        QCOMPARE(summary(refused), QStringLiteral("sink: No space left on device"));

        // Skips at the head. Should write() be called all the same, its text turns into an error,
        // so the check for a value below fails.
        struct Skipping final : HttpBodySink {
            Choice begin(const HttpResponseHead&) override { return Choice::skip; }
            std::optional<QString> write(QByteArrayView) override { return QStringLiteral("must not be called"); }
        } skipping;
        const auto outcome = peers::start(httpExchange(get(peer.baseUrl()), options, &skipping));
        QVERIFY(peers::waitFor(outcome, 5s));
        QVERIFY(outcome->value);
        QVERIFY(outcome->value->skipped);
        // The length from the head is still reported although no byte of the body was passed on,
        // so a caller can learn the size without the download.
        QCOMPARE(outcome->value->head.contentLength, std::optional<qint64>(100000));
    }

    // Certificates are checked, and the host name with them, unless the caller accepts any.
    void certificates()
    {
        ScriptedHttpPeer peer;
        startPeer(peer, &*m_pki);
        peer.setScript({Step::send(response(200, {{"Content-Length", "2"}}, "ok"))});
        HttpOptions options = trustingOptions();
        options.tlsConfiguration.reset(); // the system's CAs never signed the test CA
        HttpBufferSink sink;
        const Ending untrusted = exchange(httpExchange(get(peer.baseUrl()), options, &sink), sink);
        QVERIFY2(summary(untrusted).startsWith(QStringLiteral("tls: TLS handshake failed: ")),
                 qPrintable(summary(untrusted)));
        // The handshake failed before the request was written: nothing of it, such as a header
        // with a token, has reached a server that could not prove itself.
        QVERIFY(peer.requestHeads().isEmpty());

        // The configuration stays reset, so the test CA is still unknown; it is this flag alone
        // that turns the failure above into a success.
        options.acceptAnyCertificate = true;
        QCOMPARE(summary(exchange(httpExchange(get(peer.baseUrl()), options, &sink), sink)), QStringLiteral("200 ok"));

        // Signed by the trusted CA, but for another name.
        const Ending wrongName = exchange(
            httpExchange(get(QStringLiteral("https://localhost:%1/").arg(peer.port())), trustingOptions(), &sink),
            sink);
        // "localhost" leads to the same peer and its CA is trusted here, so the name is the only
        // thing that can fail. The message is checked for that reason, since a kind of tls alone
        // would also fit an untrusted CA.
        QVERIFY2(summary(wrongName).contains(QStringLiteral("The host name did not match")),
                 qPrintable(summary(wrongName)));
    }

    // Closing the client ends every exchange in flight at once, and every later one; an exchange
    // may outlive its client.
    void closingCancels()
    {
        ScriptedHttpPeer peer;
        // No script is set, so the peer is given no answer to send and both exchanges stay open
        // until the client is closed.
        startPeer(peer, &*m_pki);
        auto client = std::make_unique<HttpClient>();
        HttpOptions options = trustingOptions();
        // Far longer than the waits below, so that an exchange ending in time was ended by close()
        // and not by its own timeout.
        options.totalTimeout = 30s;
        // The exchanges hold plain pointers to these sinks, so the sinks must live until each
        // exchange has ended.
        HttpBufferSink first;
        HttpBufferSink second;
        const auto a = peers::start(client->send(get(peer.baseUrl()), options, &first));
        const auto b = peers::start(client->send(get(peer.baseUrl()), options, &second));
        // Waits until both requests have reached the peer. Closing sooner could catch an exchange
        // that was still connecting, which is a different case.
        QTRY_COMPARE_WITH_TIMEOUT(peer.requestHeads().size(), 2, 5000);
        QElapsedTimer clock;
        clock.start();
        client->close();
        for (const auto& outcome : {a, b}) {
            QVERIFY(peers::waitFor(outcome, 2s));
            QVERIFY(outcome->error);
            try {
                std::rethrow_exception(outcome->error);
            } catch (const HttpError& error) {
                QCOMPARE(error.kind(), HttpFailure::cancelled);
            } catch (...) {
                QFAIL("ended by something other than an HttpError");
            }
        }
        // One clock covers both exchanges, so they must end together and not one after the other's
        // timeout.
        QVERIFY(clock.elapsed() < 1000);
        QTRY_COMPARE_WITH_TIMEOUT(peer.openConnections(), 0, 5000);

        // A closed client still hands out a task. It has to end with an error within a second, not
        // stay pending for a connection that is never made.
        const auto later = peers::start(client->send(get(peer.baseUrl()), options, &first));
        QVERIFY(peers::waitFor(later, 1s));
        QVERIFY(later->error);

        auto gone = std::make_unique<HttpClient>();
        const auto orphan = peers::start(gone->send(get(peer.baseUrl()), options, &first));
        // Destroys the client while the task is still held here. The exchange must neither hang
        // nor go on, but end with an error like the ones cancelled by close().
        gone.reset();
        QVERIFY(peers::waitFor(orphan, 2s));
        QVERIFY(orphan->error);
    }

    void unreachable()
    {
        // Listening without a port lets the system choose a free one. Closing the server again
        // leaves a port that very likely has no listener, so connecting to it is refused at once.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        HttpBufferSink sink;
        const Ending refused = exchange(
            httpExchange(get(QStringLiteral("https://127.0.0.1:%1/").arg(port)), trustingOptions(), &sink), sink);
        QCOMPARE(summary(refused), QStringLiteral("connect: Connection refused"));

        HttpOptions options = trustingOptions();
        // Covers the TLS handshake as well as the TCP connection: the plain peer accepts the
        // connection, so a limit on TCP alone would be met and the exchange would run on to the
        // total timeout.
        options.connectTimeout = 300ms;
        ScriptedHttpPeer plain; // speaks no TLS: the handshake never ends
        startPeer(plain, nullptr);
        const Ending stuck = exchange(
            httpExchange(get(QStringLiteral("https://127.0.0.1:%1/").arg(plain.port())), options, &sink), sink);
        QCOMPARE(summary(stuck), QStringLiteral("timeout: not connected within 300 ms"));
    }

    // The system's proxy (here from https_proxy) carries the exchange through a CONNECT tunnel, with
    // TLS from us to the server and the server's name checked; loopback goes direct.
    void proxy()
    {
        ScriptedHttpPeer upstream;
        startPeer(upstream, &*m_pki);
        upstream.setScript({Step::send(response(200, {{"Content-Length", "2"}}, "ok"))});
        ConnectProxy proxy;
        QVERIFY(proxy.listen());
        // The proxy leads its tunnels here whatever host was asked for. The host name is under a
        // reserved test domain that does not resolve, so the exchange can work only if the client
        // leaves the name to the proxy.
        QVERIFY(proxy.setUpstream(QHostAddress::LocalHost, upstream.port()));
        const QByteArray before = qgetenv("https_proxy");
        qputenv("https_proxy", proxy.url().toUtf8());
        // Puts the variable back when the test ends, also when a failing check returns early;
        // otherwise the tests after this one would go through a proxy that no longer exists.
        struct Restore {
            QByteArray value;
            ~Restore()
            {
                // qgetenv() gives an empty array both for an unset variable and for an empty one,
                // and both are restored as unset.
                if (value.isEmpty())
                    qunsetenv("https_proxy");
                else
                    qputenv("https_proxy", value);
            }
        } restore{before};

        const QString proxied = QStringLiteral("https://backend.proxied.test:%1/x").arg(upstream.port());
        HttpBufferSink sink;
        QCOMPARE(summary(exchange(httpExchange(get(proxied), trustingOptions(), &sink), sink)),
                 QStringLiteral("200 ok"));
        HttpBufferSink direct;
        QCOMPARE(proxy.connectTargets(),
                 QList<QByteArray>{"backend.proxied.test:" + QByteArray::number(upstream.port())});
        // The first bytes inside the tunnel were TLS, so the proxy sees the target in the CONNECT
        // line but not the request itself.
        QVERIFY(proxy.sawTlsFirst());
        QVERIFY(upstream.requestHeads().constFirst().contains("\r\nHost: backend.proxied.test:"));
        QVERIFY(!proxy.requestHeads().constFirst().contains("Proxy-Authorization"));

        // Loopback never goes through the proxy.
        QCOMPARE(summary(exchange(httpExchange(get(upstream.baseUrl()), trustingOptions(), &direct), direct)),
                 QStringLiteral("200 ok"));
        // Still 1 after the second exchange, although https_proxy is set: the direct exchange
        // opened no tunnel.
        QCOMPARE(proxy.tunnels(), 1);

        // The tunnel does not lower the name check: a certificate without the name fails.
        ScriptedHttpPeer other;
        startPeer(other, &*m_ipOnlyPki);
        other.setScript({Step::send(response(200, {{"Content-Length", "2"}}, "ok"))});
        QVERIFY(proxy.setUpstream(QHostAddress::LocalHost, other.port()));
        HttpOptions options = trustingOptions();
        // Trusts the CA of the second certificate, so that the missing name is the only reason
        // left for the TLS failure.
        options.tlsConfiguration = backendtest::trusting(m_ipOnlyPki->ca);
        const Ending wrongName = exchange(httpExchange(get(proxied), options, &sink), sink);
        QVERIFY2(wrongName.error && wrongName.error->kind() == HttpFailure::tls, qPrintable(summary(wrongName)));
        QVERIFY(other.requestHeads().isEmpty());

        // A proxy that wants credentials gets none.
        proxy.setRequireAuth(true);
        const Ending refused = exchange(httpExchange(get(proxied), trustingOptions(), &sink), sink);
        // Only the kind is compared here; the wording for a proxy that wants a login is checked in
        // hostileProxies_data().
        QVERIFY2(refused.error && refused.error->kind() == HttpFailure::connect, qPrintable(summary(refused)));
    }

    // A hostile or broken proxy: its answer to CONNECT is read by the bounded reader, the tunnel is
    // opened within the connect limit, and each case ends at once with its reason while memory
    // stays flat.
    void hostileProxies_data()
    {
        // In the expected texts "%1" stands for the proxy's port, which is known only once the
        // peer listens; hostileProxies() fills it in. An empty text means that more than one
        // failure is accepted.
        QTest::addColumn<httptest::Script>("script");
        QTest::addColumn<QString>("expected");
        QTest::newRow("endless header line")
            << httptest::Script{Step::send("HTTP/1.1 200 OK\r\nX: "), Step::repeat(QByteArray(4096, 'a'))}
            << QStringLiteral("connect: the proxy 127.0.0.1:%1 gave no usable answer: the server's answer has more "
                              "than 64 KB of headers");
        QTest::newRow("endless header fields")
            << httptest::Script{Step::send("HTTP/1.1 200 OK\r\n"), Step::repeat("X-A: b\r\n")}
            << QStringLiteral("connect: the proxy 127.0.0.1:%1 gave no usable answer: the answer's head has more "
                              "than 100 fields");
        // The answer is valid but has 39 characters at 100 ms each, nearly 4 s. The connect limit
        // of 1 s has to cover the proxy's answer too, and must not start again with each byte.
        QTest::newRow("a drip") << httptest::Script{Step::drip("HTTP/1.1 200 Connection established\r\n\r\n", 100)}
                                << QStringLiteral("timeout: not connected within 1 second");
        QTest::newRow("wants a login")
            << httptest::Script{Step::send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                                           "realm=\"office\"\r\nContent-Length: 0\r\n\r\n")}
            << QStringLiteral("connect: the proxy 127.0.0.1:%1 asks for a user name and password, which this app "
                              "cannot give; ask your IT department to let this computer through without a login");
        QTest::newRow("refuses") << httptest::Script{Step::send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")}
                                 << QStringLiteral("connect: the proxy 127.0.0.1:%1 refused the connection to "
                                                   "backend.proxied.test:443 (HTTP 403)");
        // The tunnel counts as open and then breaks under the TLS handshake. Whether that shows as
        // a connect or a tls failure may depend on timing, so the text is left empty and the test
        // accepts both.
        QTest::newRow("a 200 that then closes")
            << httptest::Script{Step::send("HTTP/1.1 200 Connection established\r\n\r\n"), Step::close()}
            << QString();
        QTest::newRow("closes before answering")
            << httptest::Script{Step::close()}
            << QStringLiteral("connect: the proxy 127.0.0.1:%1 gave no usable answer: the connection closed before "
                              "any answer came");
    }
    void hostileProxies()
    {
        QFETCH(httptest::Script, script);
        QFETCH(QString, expected);
        ScriptedHttpPeer proxy;
        // Without a certificate, because CONNECT is spoken in plain text to the proxy; TLS would
        // only begin inside the tunnel.
        startPeer(proxy, nullptr);
        proxy.setScript(script);
        HttpOptions options = trustingOptions();
        // Well below the total timeout of 10 s, so the dripping proxy is stopped by the connect
        // limit and the message names 1 second.
        options.connectTimeout = 1s;
        options.totalTimeout = 10s;
        options.proxy = QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.port());

        // Takes the place of the function of the same name within this test and asks the system
        // for its page size. If the file cannot be opened both samples are -1 and the growth comes
        // out as 0.
        const auto residentBytes = [] {
            QFile statm(QStringLiteral("/proc/self/statm"));
            if (!statm.open(QIODevice::ReadOnly))
                return qint64(-1);
            return statm.readAll().split(' ').value(1).toLongLong() * ::sysconf(_SC_PAGESIZE);
        };
        const qint64 before = residentBytes();
        HttpBufferSink sink;
        QElapsedTimer clock;
        clock.start();
        const Ending ending = exchange(httpExchange(get(QStringLiteral("https://backend.proxied.test/")), options, &sink),
                                       sink, 15s);
        const qint64 growth = residentBytes() - before;
        QVERIFY2(ending.error, qPrintable(summary(ending)));
        if (expected.isEmpty())
            QVERIFY2(ending.error->kind() == HttpFailure::tls || ending.error->kind() == HttpFailure::connect,
                     qPrintable(summary(ending)));
        else
            QCOMPARE(summary(ending), expected.arg(proxy.port()));
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(growth < 8 << 20, qPrintable(QString::number(growth)));
        // Only the request line is compared, up to its CR. The port 443 is written out although
        // the URL has none, because CONNECT needs a host and a port.
        QCOMPARE(proxy.requestHeads().value(0).first(proxy.requestHeads().value(0).indexOf('\r')),
                 QByteArray("CONNECT backend.proxied.test:443 HTTP/1.1"));
    }

    // The proxy lookup runs off the UI thread and gives up after its limit, going direct and
    // saying so; the event loop keeps turning meanwhile.
    void proxyLookupIsBounded()
    {
        std::atomic<bool> release{false};
        // Blocks its thread for up to 500 * 10 ms = 5 s, or until release is set. The flag is
        // atomic because the test sets it while the lookup's thread reads it.
        const ProxyQuery slow = [&release](const QUrl&) {
            for (int i = 0; i < 500 && !release.load(); ++i)
                QThread::msleep(10);
            return QList<QNetworkProxy>{QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.office.invalid"), 3128)};
        };
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        // Shows that the event loop runs on: in 300 ms about 30 ticks are possible, and none would
        // come if the query slept on this thread. The check asks for only 5, to leave room for a
        // busy machine.
        ticker.start(10);
        QElapsedTimer clock;
        clock.start();
        const auto outcome = peers::run(lookUpProxy(QUrl(QStringLiteral("https://backend.proxied.test/")), 300ms, slow),
                                        5s);
        const qint64 elapsed = clock.elapsed();
        // Lets the abandoned query leave its loop at the next turn. The elapsed time was read
        // before this, so the release has no part in it.
        release = true;
        QVERIFY(outcome);
        QCOMPARE(outcome->proxy.type(), QNetworkProxy::NoProxy);
        QCOMPARE(outcome->note, QStringLiteral("The system's proxy settings could not be read within 300 ms; the "
                                               "connection went direct."));
        QVERIFY2(elapsed >= 300 && elapsed < 2000, qPrintable(QString::number(elapsed)));
        QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));

        // The caching proxy comes first but serves plain HTTP requests and cannot open a tunnel.
        // For an https URL the lookup has to pass over it and take the second entry.
        const ProxyQuery quick = [](const QUrl&) {
            return QList<QNetworkProxy>{QNetworkProxy(QNetworkProxy::HttpCachingProxy, QStringLiteral("cache.office.invalid"), 80),
                                        QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.office.invalid"), 3128)};
        };
        const auto found = peers::run(lookUpProxy(QUrl(QStringLiteral("https://backend.proxied.test/")), 1s, quick), 5s);
        QVERIFY(found);
        QCOMPARE(found->proxy.hostName(), QStringLiteral("proxy.office.invalid"));
        QCOMPARE(found->note, QString());
        // Loopback is never looked up.
        const auto loopback = peers::run(lookUpProxy(QUrl(QStringLiteral("https://127.0.0.1/")), 1s, slow), 5s);
        QVERIFY(loopback);
        // The slow query returns at once by now, since release is set, and would name a proxy.
        // Getting NoProxy therefore means that it was not asked, and not that it ran out of time.
        QCOMPARE(loopback->proxy.type(), QNetworkProxy::NoProxy);
    }

    // A lookup given up on still runs on its thread; at quit it is waited for, boundedly, and its
    // thread is gone before the app exits.
    void proxyLookupsEndBeforeTheExit()
    {
        // The thread that ran a lookup, by its id, and whether it is still there.
        static std::atomic<pid_t> ran{0};
        // Linux keeps a directory for each thread of the process under /proc/self/task, so its
        // presence tells whether the thread still exists.
        const auto alive = [](pid_t tid) { return QFileInfo::exists(QStringLiteral("/proc/self/task/%1").arg(tid)); };
        // Builds a query that notes the id of the thread it runs on and then sleeps. The wait is
        // captured by value because the query can still be running after the lookup has returned.
        const auto slowFor = [](std::chrono::milliseconds wait) {
            return [wait](const QUrl&) {
                ran = pid_t(::syscall(SYS_gettid));
                QThread::msleep(static_cast<unsigned long>(wait.count()));
                return QList<QNetworkProxy>{};
            };
        };
        const QUrl url(QStringLiteral("https://backend.proxied.test/"));
        // The lookup gives up after 20 ms while its query sleeps for 300, so this returns with the
        // thread still running, as the check on alive(first) confirms.
        QVERIFY(peers::run(lookUpProxy(url, 20ms, slowFor(300ms)), 5s));
        const pid_t first = ran;
        QVERIFY(first > 0 && alive(first));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(finishProxyLookups(5s));
        // Some 280 ms of sleep are left at most, so the wait must end with the thread and not use
        // up the 5 s it was allowed.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        // Joined: the kernel lets its task entry go a moment after the join returns.
        QTRY_VERIFY_WITH_TIMEOUT(!alive(first), 500);

        // One stuck past the bound: the quit waits no longer than that, and says so.
        QVERIFY(peers::run(lookUpProxy(url, 20ms, slowFor(1500ms)), 5s));
        const pid_t second = ran;
        clock.restart();
        // About 1480 ms of sleep remain against a bound of 200, so the answer is false, and it
        // must come soon after the 200 ms.
        QVERIFY(!finishProxyLookups(200ms));
        QVERIFY2(clock.elapsed() < 600, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(alive(second));
        // A wait that gave up has not forgotten the thread: a second call with more time still
        // joins it. This also leaves no lookup running when the test program ends.
        QVERIFY(finishProxyLookups(5s));
        QTRY_VERIFY_WITH_TIMEOUT(!alive(second), 500);
    }
};

// Creates a QCoreApplication, which gives the sockets and timers their event loop without needing
// a display. The generated file included below is needed because the class with Q_OBJECT is
// defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "tst_http_client.moc"
