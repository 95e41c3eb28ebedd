// Makes the screen benchmark's CA and server certificate in a folder and prints the paths of the
// CA, the certificate and the key, one a line. A process of its own, so that the benchmark's
// TLS library starts only when a screen first uses it.

#include "peers/backend_peer.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_screens_pki FOLDER\n");
        return 2;
    }
    QString why;
    const auto pki = backendtest::makeTestPki(QString::fromLocal8Bit(argv[1]), QStringLiteral("Quorvane Bench CA"),
                                              {QStringLiteral("IP:127.0.0.1")}, &why);
    if (!pki) {
        std::fprintf(stderr, "bench_screens_pki: %s\n", qPrintable(why));
        return 1;
    }
    std::printf("%s\n%s\n%s\n", qPrintable(pki->caPath), qPrintable(pki->certificatePath), qPrintable(pki->keyPath));
    return 0;
}
