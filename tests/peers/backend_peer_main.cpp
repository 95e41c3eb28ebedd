// The simulated office's backend as a program, for scripts/lab.
//
//   backend_peer_main --make-pki DIR --name DNS:backend.lab [--name IP:10.77.0.5 …]
//       makes a CA and a server certificate in DIR (ca.pem, cert.pem, key.pem) and exits
//   backend_peer_main --address A --port P --cert cert.pem --key key.pem --outbox FILE
//       [--login-server URL] [--subnet CIDR]
//       serves until stopped; prints "listening on https://A:P" once it accepts connections

#include "peers/backend_peer.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

using namespace backendtest;

namespace {

// Returns the failure exit status, so that a caller can report and leave main in one statement.
// The message goes to stderr, which keeps stdout for the results that a calling script reads.
int fail(const QString& message)
{
    std::fprintf(stderr, "backend_peer_main: %s\n", qPrintable(message));
    return 1;
}

} // namespace

// The two modes share one parser, and --make-pki wins: when it is set, the serving options are
// ignored and no socket is opened.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption makePki(QStringLiteral("make-pki"), QStringLiteral("Make a CA and certificate in DIR."),
                                     QStringLiteral("DIR"));
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("Subject alternative name (repeatable)."),
                                  QStringLiteral("NAME"));
    const QCommandLineOption address(QStringLiteral("address"), QStringLiteral("Address to listen on."),
                                     QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on."), QStringLiteral("PORT"),
                                  QStringLiteral("443"));
    const QCommandLineOption cert(QStringLiteral("cert"), QStringLiteral("Server certificate (PEM)."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("Server key (PEM, EC)."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption outbox(QStringLiteral("outbox"), QStringLiteral("File the e-mail codes go to."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption loginServer(QStringLiteral("login-server"), QStringLiteral("VPN control server URL."),
                                         QStringLiteral("URL"), QStringLiteral("https://vpn.lab"));
    const QCommandLineOption subnet(QStringLiteral("subnet"), QStringLiteral("PBX subnet the backend knows."),
                                    QStringLiteral("CIDR"), QStringLiteral("10.77.0.0/24"));
    parser.addOptions({makePki, name, address, port, cert, key, outbox, loginServer, subnet});
    // Ends the process itself on --help or an unknown option, so the code below sees only options
    // that parsed.
    parser.process(app);

    if (parser.isSet(makePki)) {
        QString error;
        const auto pki =
            makeTestPki(parser.value(makePki), QStringLiteral("Quorvane Lab CA"), parser.values(name), &error);
        if (!pki)
            return fail(error);
        std::printf("%s\n", qPrintable(pki->caPath));
        return 0;
    }

    // Only these three have no default value to fall back on, so they are checked by hand, and
    // only after the --make-pki branch, which does not need them.
    if (!parser.isSet(cert) || !parser.isSet(key) || !parser.isSet(outbox))
        return fail(QStringLiteral("--cert, --key and --outbox are required"));
    const std::optional<TestPki> pki = loadServerPki(parser.value(cert), parser.value(key));
    if (!pki)
        return fail(QStringLiteral("the certificate or key does not load"));

    OfficeBackend office({parser.value(outbox), parser.value(loginServer), parser.value(subnet)});
    BackendPeer peer;
    peer.setHandler([&office](const RecordedRequest& request) { return office.handle(request); });
    const QString error = peer.listen(*pki, QHostAddress(parser.value(address)), quint16(parser.value(port).toUInt()));
    if (!error.isEmpty())
        return fail(error);
    std::printf("listening on %s\n", qPrintable(peer.baseUrl()));
    // Stdout is usually block-buffered when it is a pipe or file, and exec() does not return while
    // the peer serves; without the flush, a script waiting for this line could wait forever.
    std::fflush(stdout);
    return app.exec();
}
