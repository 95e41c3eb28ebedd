// A program that quits as the app does, for the test of the termination signals: it holds a key's
// file and waits for a program of its own, then prints the key's path and runs its event loop.

#include "app/services/elevated_steps.h"
#include "toolkit/process_runner.h"
#include "toolkit/quit_signals.h"

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <cstdio>

using namespace quorvane;

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 2)
        return 2;
    const QString folder = QFile::decodeName(argv[1]);
    toolkit::quitOnTerminationSignals();
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &application, &detail::removeLiveWorkFolders);
    const auto key = detail::AuthKeyFile::create(folder, QStringLiteral("tskey-auth-probe"));
    toolkit::ProcessRequest waited;
    waited.program = QStringLiteral("/bin/sh");
    waited.arguments = {QStringLiteral("-c"), QStringLiteral("echo $$ > \"$1\"; exec sleep 60"), QStringLiteral("sh"),
                        folder + QStringLiteral("/child.pid")};
    waited.timeout = std::chrono::minutes(2);
    QCoro::connect(toolkit::runProcess(std::move(waited)), &application, [](const toolkit::ProcessOutcome&) {});
    std::printf("%s\n", QFile::encodeName(key->path()).constData());
    std::fflush(stdout);
    return application.exec();
}
