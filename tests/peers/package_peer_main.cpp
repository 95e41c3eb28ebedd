// The simulated office's package server as a program, for scripts/lab: HTTPS with a certificate
// from the lab's CA, answering GET of one path with the bytes of a file the lab made. The status
// comes from a control file that is read again for every request (absent or "200": the package;
// any other status: that status and a short text), so a test can break the server and mend it
// between two runs without restarting it.
//
//   package_peer_main --address A --port P --cert cert.pem --key key.pem --package FILE
//       --path /stable/Tailscale-latest-macos.pkg --status-file FILE
//       serves until stopped; prints "listening on https://A:P" once it accepts connections and
//       one line per request ("GET /path 200")

#include "peers/backend_peer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>

using namespace backendtest;

namespace {

int fail(const QString& message)
{
    std::fprintf(stderr, "package_peer_main: %s\n", qPrintable(message));
    return 1;
}

// The status the control file asks for; 200 when there is none.
int wantedStatus(const QString& statusFile)
{
    QFile file(statusFile);
    if (!file.open(QIODevice::ReadOnly))
        return 200;
    bool ok = false;
    const int status = file.readAll().trimmed().toInt(&ok);
    return ok && status >= 100 && status <= 599 ? status : 500;
}

Answer handle(const RecordedRequest& request, const QByteArray& path, const QString& packageFile,
              const QString& statusFile)
{
    if (request.target != path)
        return answer(404, "not found", "text/plain");
    if (request.method != "GET")
        return answer(405, "only GET", "text/plain");
    const int status = wantedStatus(statusFile);
    if (status != 200)
        return answer(status, "the lab set this status", "text/plain");
    // Read at every request: the lab may replace the package between runs.
    QFile package(packageFile);
    if (!package.open(QIODevice::ReadOnly))
        return answer(500, package.errorString().toUtf8(), "text/plain");
    return answer(200, package.readAll(), "application/octet-stream");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption address(QStringLiteral("address"), QStringLiteral("Address to listen on."),
                                     QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on."), QStringLiteral("PORT"),
                                  QStringLiteral("443"));
    const QCommandLineOption cert(QStringLiteral("cert"), QStringLiteral("Server certificate (PEM)."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("Server key (PEM, EC)."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption package(QStringLiteral("package"), QStringLiteral("The package file to serve."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption path(QStringLiteral("path"), QStringLiteral("The path it is served at."),
                                  QStringLiteral("PATH"), QStringLiteral("/stable/Tailscale-latest-macos.pkg"));
    const QCommandLineOption statusFile(QStringLiteral("status-file"),
                                        QStringLiteral("File holding the status to answer with (200 when absent)."),
                                        QStringLiteral("FILE"));
    parser.addOptions({address, port, cert, key, package, path, statusFile});
    parser.process(app);

    if (!parser.isSet(cert) || !parser.isSet(key) || !parser.isSet(package) || !parser.isSet(statusFile))
        return fail(QStringLiteral("--cert, --key, --package and --status-file are required"));
    const std::optional<TestPki> pki = loadServerPki(parser.value(cert), parser.value(key));
    if (!pki)
        return fail(QStringLiteral("the certificate or key does not load"));

    const QByteArray servedPath = parser.value(path).toUtf8();
    const QString packageFile = parser.value(package);
    const QString statusPath = parser.value(statusFile);
    BackendPeer peer;
    peer.setHandler([&](const RecordedRequest& request) {
        const Answer answer = handle(request, servedPath, packageFile, statusPath);
        std::printf("%s %s %d\n", request.method.constData(), request.target.constData(), answer.status);
        std::fflush(stdout);
        return answer;
    });
    const QString error = peer.listen(*pki, QHostAddress(parser.value(address)), quint16(parser.value(port).toUInt()));
    if (!error.isEmpty())
        return fail(error);
    std::printf("listening on %s\n", qPrintable(peer.baseUrl()));
    std::fflush(stdout);
    return app.exec();
}
