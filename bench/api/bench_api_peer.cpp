// The backend peer as a program of its own, for the API benchmark: it answers every request with
// one scripted 200 answer, in a process apart from the client's, so that the client's event loop
// carries only the client's work.
//
//   bench_api_peer CERT KEY BODY-FILE [--echo] [--close]
//
// Prints "listening on https://127.0.0.1:PORT" once it accepts connections. With --echo it also
// prints "request CONNECTION HEAD BODY" for every request (head and body in base64). With
// --close the answer says "Connection: close", so a client that keeps connections opens a new
// one for its next request.

#include "peers/backend_peer.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

using namespace backendtest;

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: bench_api_peer CERT KEY BODY-FILE [--echo] [--close]\n");
        return 2;
    }
    const std::optional<TestPki> pki = loadServerPki(arguments[1], arguments[2]);
    const QByteArray body = readFile(arguments[3]);
    const bool echo = arguments.contains(QStringLiteral("--echo"));
    Answer scripted = answer(200, body);
    if (arguments.contains(QStringLiteral("--close")))
        scripted.headers << Header{"Connection", "close"};
    if (!pki || body.isEmpty()) {
        std::fprintf(stderr, "bench_api_peer: the certificate, key or body does not load\n");
        return 1;
    }

    BackendPeer peer;
    peer.setHandler([&](const RecordedRequest& request) {
        if (echo) {
            std::printf("request %d %s %s\n", request.connection, request.head.toBase64().constData(),
                        request.body.toBase64().constData());
            std::fflush(stdout);
        }
        return scripted;
    });
    const QString error = peer.listen(*pki);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "bench_api_peer: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("listening on %s\n", qPrintable(peer.baseUrl()));
    std::fflush(stdout);
    return app.exec();
}
