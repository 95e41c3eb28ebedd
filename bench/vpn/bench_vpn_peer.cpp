// The package peer as a program of its own, for the download benchmark: it serves one package of
// the given size over TLS on loopback, in a process apart from the client's, so that the client's
// event loop and memory carry only the client's work.
//
//   bench_vpn_peer CERT KEY BYTES [CHUNK-BYTES]
//
// Prints "listening on https://127.0.0.1:PORT/stable/Tailscale-latest-macos.pkg" once it accepts
// connections.

#include "peers/package_peer.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: bench_vpn_peer CERT KEY BYTES [CHUNK-BYTES]\n");
        return 2;
    }
    const std::optional<backendtest::TestPki> pki = backendtest::loadServerPki(arguments[1], arguments[2]);
    const qint64 size = arguments[3].toLongLong();
    const qint64 chunk = arguments.size() > 4 ? arguments[4].toLongLong() : 64 << 10;
    if (!pki || size <= 0 || chunk <= 0) {
        std::fprintf(stderr, "bench_vpn_peer: the certificate, key or sizes do not load\n");
        return 1;
    }

    const QByteArray path = "/stable/Tailscale-latest-macos.pkg";
    packagetest::PackagePeer peer;
    peer.serve(path, packagetest::Route::package(size, chunk));
    const QString error = peer.listen(*pki);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "bench_vpn_peer: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("listening on %s\n", qPrintable(peer.url(path).toString()));
    std::fflush(stdout);
    return app.exec();
}
