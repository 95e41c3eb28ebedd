// One simulated office device, run inside its network namespace by scripts/lab:
//   lab_device [--ftp PORT] [--unanswering PORT] [--http PORT=FILE] [--https PORT=FILE]
// --ftp accepts and stays silent (the scanner only connects), --unanswering never completes a
// connection, --http/--https serve FILE as the page at every path. Everything listens on all of the
// namespace's IPv4 addresses. Prints "peak N" whenever more web connections than ever are open.

#include "peers/fake_devices.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Device {
    peers::Crowd crowd;
    std::vector<std::unique_ptr<QTcpServer>> servers;
    std::vector<std::unique_ptr<peers::UnansweringListener>> unanswering;
};

bool serveWeb(Device& device, const QString& argument, bool tls)
{
    const qsizetype eq = argument.indexOf(QLatin1Char('='));
    bool ok = false;
    const int port = argument.left(eq).toInt(&ok);
    QFile file(argument.mid(eq + 1));
    if (eq <= 0 || !ok || !file.open(QIODevice::ReadOnly))
        return false;
    peers::WebBehaviour behaviour{peers::WebBehaviour::Kind::Respond, peers::httpPage(file.readAll()), true, 0};
    auto server = std::make_unique<peers::FakeWebServer>(tls, behaviour, &device.crowd);
    if (!server->listen(QHostAddress::AnyIPv4, quint16(port)))
        return false;
    device.servers.push_back(std::move(server));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Device device;
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        const QString& option = args[i];
        const QString& value = args[i + 1];
        bool ok = true;
        if (option == QLatin1String("--ftp")) {
            auto listener = std::make_unique<peers::SilentListener>();
            ok = listener->listen(QHostAddress::AnyIPv4, quint16(value.toInt()));
            device.servers.push_back(std::move(listener));
        } else if (option == QLatin1String("--unanswering")) {
            auto listener = std::make_unique<peers::UnansweringListener>();
            ok = listener->listen(QHostAddress::AnyIPv4, quint16(value.toInt()));
            device.unanswering.push_back(std::move(listener));
        } else if (option == QLatin1String("--http") || option == QLatin1String("--https")) {
            ok = serveWeb(device, value, option == QLatin1String("--https"));
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "lab_device: cannot serve %s %s\n", qPrintable(option), qPrintable(value));
            return 2;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);

    // Report the peak from time to time rather than from inside the servers.
    int reported = 0;
    QTimer report;
    QObject::connect(&report, &QTimer::timeout, &app, [&] {
        if (device.crowd.peak() == reported)
            return;
        reported = device.crowd.peak();
        std::printf("peak %d\n", reported);
        std::fflush(stdout);
    });
    report.start(50);
    return app.exec();
}
