#include "peers/backend_peer.h"
#include "peers/connect_proxy.h"
#include "peers/scripted_http_peer.h"

#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace backendtest;
using namespace httptest;

namespace {

constexpr int limitMs = 10000;

// A client socket of its own, TLS trusting the PKI's CA when there is one.
std::unique_ptr<QSslSocket> openClient(quint16 port, const TestPki* pki)
{
    auto socket = std::make_unique<QSslSocket>();
    socket->setProxy(QNetworkProxy::NoProxy);
    if (pki) {
        socket->setSslConfiguration(trusting(pki->ca));
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    } else {
        socket->connectToHost(QHostAddress::LocalHost, port);
    }
    return socket;
}

// Bytes that show a piece out of place.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + (i * 7 + i / 26) % 26);
    return bytes;
}

const QByteArray proxiedConnect = "CONNECT backend.proxied.test:443 HTTP/1.1\r\nHost: backend.proxied.test:443\r\n\r\n";

// Through the proxy: CONNECT, its 200 and nothing else, then TLS checked against the made-up name.
// Null when a step fails.
std::unique_ptr<QSslSocket> openTunnel(quint16 proxyPort, const TestPki& pki)
{
    auto socket = openClient(proxyPort, nullptr);
    socket->write(proxiedConnect);
    const QByteArray established = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (!QTest::qWaitFor([&] { return socket->bytesAvailable() >= established.size(); }, limitMs) ||
        socket->readAll() != established)
        return nullptr;
    socket->setSslConfiguration(trusting(pki.ca));
    socket->setPeerVerifyName(QStringLiteral("backend.proxied.test"));
    socket->startClientEncryption();
    if (!QTest::qWaitFor([&] { return socket->isEncrypted(); }, limitMs))
        return nullptr;
    return socket;
}

QByteArray post(const QByteArray& target, const QByteArray& host, const QByteArray& body)
{
    return "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

} // namespace

class TestHttpPeers final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::optional<TestPki> m_pki;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString error;
        // The made-up name is what a client reaches through the proxy.
        m_pki = makeTestPki(m_dir.path(), QStringLiteral("Http Peers Test CA"),
                            {QStringLiteral("DNS:backend.proxied.test"), QStringLiteral("IP:127.0.0.1")}, &error);
        QVERIFY2(m_pki, qPrintable(error));
    }

    void sendThenCloseArrivesWhole_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("plain") << false;
        QTest::newRow("tls") << true;
    }

    // A large write and the close right behind it: the close waits for the bytes.
    void sendThenCloseArrivesWhole()
    {
        QFETCH(bool, tls);
        const QByteArray big = response(200, {{"Content-Length", "3145728"}}, pattern(3 << 20));
        const QByteArray small = response(404, {{"Content-Length", "0"}}, {});
        ScriptedHttpPeer peer;
        QCOMPARE(peer.listen(tls ? &*m_pki : nullptr), QString());
        QCOMPARE(peer.baseUrl(), (tls ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) +
                                     QString::number(peer.port()));
        peer.setScript({Step::send(small), Step::close()});
        peer.setScriptFor("/api/x", {Step::send(big), Step::close()});

        const QByteArray request = post("/api/x", "127.0.0.1", R"({"a":1})");
        auto first = openClient(peer.port(), tls ? &*m_pki : nullptr);
        first->write(request);
        QTRY_COMPARE_WITH_TIMEOUT(first->state(), QAbstractSocket::UnconnectedState, limitMs);
        QCOMPARE(first->readAll(), big);

        auto second = openClient(peer.port(), tls ? &*m_pki : nullptr);
        second->write("GET /other HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(second->state(), QAbstractSocket::UnconnectedState, limitMs);
        QCOMPARE(second->readAll(), small);

        QCOMPARE(peer.requestHeads(), (QList<QByteArray>{request.first(request.indexOf("\r\n\r\n") + 4),
                                                         "GET /other HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}));
        QCOMPARE(peer.requestBodies(), (QList<QByteArray>{R"({"a":1})", {}}));
        QCOMPARE(peer.connectionCount(), 2);
        QTRY_COMPARE(peer.openConnections(), 0);
        QCOMPARE(peer.bytesSent(), big.size() + small.size());
    }

    // close_notify alone: the client reads the answer and the TLS close, and its TCP connection
    // stays open until it closes it.
    void closeNotifyLeavesTheConnectionOpen()
    {
        const QByteArray answer = response(200, {{"Connection", "close"}}, "hello");
        ScriptedHttpPeer peer;
        QCOMPARE(peer.listen(&*m_pki), QString());
        peer.setScript({Step::send(answer), Step::closeNotify()});
        auto client = openClient(peer.port(), &*m_pki);
        bool tlsClosed = false;
        connect(client.get(), &QAbstractSocket::errorOccurred, this, [&](QAbstractSocket::SocketError error) {
            tlsClosed = tlsClosed || error == QAbstractSocket::RemoteHostClosedError;
        });
        client->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(tlsClosed, limitMs);
        QCOMPARE(client->readAll(), answer);
        QTRY_COMPARE(peer.openConnections(), 0);
        QTest::qWait(200);
        QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
    }

    void requestOverBoundIsCut_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("head without end over 64 KiB")
            << "GET / HTTP/1.1\r\nX-Filler: " + QByteArray(ScriptedHttpPeer::maxHeadBytes, 'a');
        QTest::newRow("body over 1 MiB") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1048577\r\n\r\nabc");
        QTest::newRow("negative length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n");
    }

    void requestOverBoundIsCut()
    {
        QFETCH(QByteArray, request);
        ScriptedHttpPeer peer;
        QCOMPARE(peer.listen(nullptr), QString());
        peer.setScript({Step::send("never")});
        auto client = openClient(peer.port(), nullptr);
        client->write(request);
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, limitMs);
        QCOMPARE(client->readAll(), QByteArray());
        QVERIFY(peer.requestHeads().isEmpty());
        QCOMPARE(peer.bytesSent(), 0);
    }

    // The last copy is cut to make the total exact, and the script goes on after it.
    void repeatStopsAtTotal()
    {
        constexpr qint64 total = 1'000'005;
        const QByteArray head = response(200, {{"Content-Length", QByteArray::number(total)}});
        ScriptedHttpPeer peer;
        QCOMPARE(peer.listen(&*m_pki), QString());
        peer.setScript({Step::send(head), Step::repeat("0123456789abcdef", total), Step::close()});
        auto client = openClient(peer.port(), &*m_pki);
        client->write("GET / HTTP/1.1\r\n\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, limitMs);
        const QByteArray received = client->readAll();
        QCOMPARE(received.size(), head.size() + total);
        QCOMPARE(received, head + QByteArray("0123456789abcdef").repeated(total / 16 + 1).first(total));
        QCOMPARE(peer.bytesSent(), head.size() + total);
    }

    void endlessRepeatFollowsTheReader_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("proxied");
        QTest::newRow("plain") << false << false;
        QTest::newRow("tls") << true << false;
        // The proxy's relay must pass the stall back to the peer, not soak it up.
        QTest::newRow("tls through the proxy") << true << true;
    }

    // A client that reads nothing stops the peer once its queue and the kernel's buffers are full;
    // one that reads gets more; one that leaves ends it.
    void endlessRepeatFollowsTheReader()
    {
        QFETCH(bool, tls);
        QFETCH(bool, proxied);
        ScriptedHttpPeer peer;
        QCOMPARE(peer.listen(tls ? &*m_pki : nullptr), QString());
        peer.setScript({Step::send(response(200, {})), Step::repeat(pattern(1000))});
        ConnectProxy proxy;
        QVERIFY(proxy.listen());
        QVERIFY(proxy.setUpstream(QHostAddress::LocalHost, peer.port()));
        auto client = proxied ? openTunnel(proxy.port(), *m_pki) : openClient(peer.port(), tls ? &*m_pki : nullptr);
        QVERIFY(client);
        // Otherwise Qt reads everything into memory on the client's behalf.
        client->setReadBufferSize(4096);
        client->write("GET / HTTP/1.1\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(peer.bytesSent() > 0, limitMs);
        // The peer stops: its sent count stays the same over two rounds of 250 ms, however long the
        // buffers take to fill on this machine.
        qint64 stalled = -1;
        QElapsedTimer waiting;
        waiting.start();
        for (int stableRounds = 0; stableRounds < 2 && waiting.elapsed() < limitMs;) {
            const qint64 before = peer.bytesSent();
            QTest::qWait(250);
            stableRounds = peer.bytesSent() == before ? stableRounds + 1 : 0;
            stalled = stableRounds == 2 ? before : -1;
        }
        QVERIFY2(
            stalled > 0,
            qPrintable(
                QStringLiteral("still sending after %1 ms: %2 bytes").arg(waiting.elapsed()).arg(peer.bytesSent())));
        QVERIFY2(stalled < (16 << 20), qPrintable(QString::number(stalled)));

        qint64 received = 0;
        QSslSocket* socket = client.get();
        connect(socket, &QIODevice::readyRead, socket, [&received, socket] { received += socket->readAll().size(); });
        received += socket->readAll().size();
        QTRY_VERIFY_WITH_TIMEOUT(received > stalled + (4 << 20), limitMs);

        client->abort();
        QTRY_COMPARE_WITH_TIMEOUT(peer.openConnections(), 0, limitMs);
        const qint64 atClose = peer.bytesSent();
        QTest::qWait(200);
        QCOMPARE(peer.bytesSent(), atClose);
    }

    void timedStepsSpaceTheBytes_data()
    {
        QTest::addColumn<Script>("script");
        QTest::addColumn<QList<QByteArray>>("pieces");
        // From the peer's first write to its last, as the script times them.
        QTest::addColumn<int>("spanMs");
        QTest::newRow("drip") << Script{Step::drip("abcd", 100)} << QList<QByteArray>{"a", "b", "c", "d"} << 300;
        QTest::newRow("pause") << Script{Step::send("head"), Step::pause(250), Step::send("tail")}
                               << QList<QByteArray>{"head", "tail"} << 250;
    }

    // Each piece is written at its own time, no sooner than the script says (by the peer's own
    // clock: the client's loop may run late) and arrives on its own; the connection stays open after.
    void timedStepsSpaceTheBytes()
    {
        QFETCH(Script, script);
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(int, spanMs);
        ScriptedHttpPeer peer;
        QCOMPARE(peer.listen(&*m_pki), QString());
        peer.setScript(script);
        auto client = openClient(peer.port(), &*m_pki);
        QSslSocket* socket = client.get();
        QList<QByteArray> arrived;
        connect(socket, &QIODevice::readyRead, socket, [&] { arrived << socket->readAll(); });
        client->write("GET / HTTP/1.1\r\n\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(arrived.join(), pieces.join(), limitMs);
        QCOMPARE(arrived, pieces);
        const QList<qint64> sent = peer.sendTimes();
        QCOMPARE(sent.size(), pieces.size());
        // Timers never fire early; a millisecond of rounding either end.
        QVERIFY2(sent.last() - sent.first() >= spanMs - 2, qPrintable(QString::number(sent.last() - sent.first())));
        QTest::qWait(100);
        QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(peer.openConnections(), 1);
    }

    // TLS from the client to the upstream through the tunnel, whatever host the CONNECT names: the
    // name is checked against the certificate, and a large body goes each way.
    void proxyTunnelsTlsToTheUpstream()
    {
        const QByteArray answerBody = pattern(3 << 20);
        const QByteArray answer =
            response(200, {{"Content-Length", QByteArray::number(answerBody.size())}}, answerBody);
        ScriptedHttpPeer upstream;
        QCOMPARE(upstream.listen(&*m_pki), QString());
        upstream.setScript({Step::send(answer), Step::close()});
        ConnectProxy proxy;
        QVERIFY(proxy.listen());
        QCOMPARE(proxy.url(), QStringLiteral("http://127.0.0.1:") + QString::number(proxy.port()));
        QVERIFY(proxy.setUpstream(QHostAddress::LocalHost, upstream.port()));

        const auto client = openTunnel(proxy.port(), *m_pki);
        QVERIFY(client);
        const QByteArray body = pattern(1 << 20);
        const QByteArray request = post("/api/x", "backend.proxied.test", body);
        client->write(request);
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, limitMs);
        QCOMPARE(client->readAll(), answer);

        QCOMPARE(upstream.requestHeads(), QList<QByteArray>{request.first(request.indexOf("\r\n\r\n") + 4)});
        QCOMPARE(upstream.requestBodies(), QList<QByteArray>{body});
        QCOMPARE(proxy.requestHeads(), QList<QByteArray>{proxiedConnect});
        QCOMPARE(proxy.connectTargets(), QList<QByteArray>{"backend.proxied.test:443"});
        QCOMPARE(proxy.tunnels(), 1);
        QVERIFY(proxy.sawTlsFirst());
        QVERIFY(proxy.bytesRelayed() > request.size() + answer.size());
    }

    void proxyRefuses_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("requireAuth");
        QTest::addColumn<QHostAddress>("upstream");
        QTest::addColumn<QByteArray>("answer");

        QTest::newRow("not CONNECT") << QByteArray("GET http://backend.proxied.test/ HTTP/1.1\r\n\r\n") << false
                                     << QHostAddress(QHostAddress::LocalHost)
                                     << QByteArray("HTTP/1.1 405 Method Not Allowed\r\n");
        QTest::newRow("authentication") << proxiedConnect << true << QHostAddress(QHostAddress::LocalHost)
                                        << QByteArray("HTTP/1.1 407 Proxy Authentication Required\r\n"
                                                      "Proxy-Authenticate: Basic realm=\"office\"\r\n");
        // Documentation range: refused before any traffic.
        QTest::newRow("upstream off loopback") << proxiedConnect << false << QHostAddress(QStringLiteral("192.0.2.1"))
                                               << QByteArray("HTTP/1.1 502 Bad Gateway\r\n");
    }

    // The answer, then the close, and nothing reaches the upstream.
    void proxyRefuses()
    {
        QFETCH(QByteArray, request);
        QFETCH(bool, requireAuth);
        QFETCH(QHostAddress, upstream);
        QFETCH(QByteArray, answer);
        ScriptedHttpPeer peer;
        QCOMPARE(peer.listen(nullptr), QString());
        ConnectProxy proxy;
        QVERIFY(proxy.listen());
        QCOMPARE(proxy.setUpstream(upstream, peer.port()), upstream.isLoopback());
        proxy.setRequireAuth(requireAuth);

        auto client = openClient(proxy.port(), nullptr);
        client->write(request);
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), QAbstractSocket::UnconnectedState, limitMs);
        QVERIFY2(client->readAll().startsWith(answer), answer.constData());
        QCOMPARE(proxy.requestHeads(), QList<QByteArray>{request});
        QCOMPARE(proxy.tunnels(), 0);
        QCOMPARE(proxy.bytesRelayed(), 0);
        QCOMPARE(peer.connectionCount(), 0);
    }

    // Members one after another are one gzip stream, which a bomb made of repeated members needs.
    void gzipMembersConcatenate()
    {
        const QByteArray member = gzipped("hello ");
        QVERIFY(member.startsWith("\x1f\x8b\x08"));
        QProcess gunzip;
        gunzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc")});
        QVERIFY(gunzip.waitForStarted());
        gunzip.write(member + member + gzipped("world"));
        gunzip.closeWriteChannel();
        QVERIFY(gunzip.waitForFinished());
        QCOMPARE(gunzip.exitCode(), 0);
        QCOMPARE(gunzip.readAllStandardOutput(), QByteArray("hello hello world"));
    }
};

QTEST_GUILESS_MAIN(TestHttpPeers)
#include "tst_http_peers.moc"
