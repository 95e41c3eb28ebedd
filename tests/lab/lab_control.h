#pragma once

// Shared by the lab tests: runs scripts/lab (LAB_SCRIPT, for the namespaces of LAB_PREFIX) and moves
// the calling thread into one host's namespace and back.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace labtest {

// Runs scripts/lab; its exit code, or -1 when it did not end in time.
inline int lab(const QStringList& args, QString* errors = nullptr)
{
    QProcess process;
    process.start(qEnvironmentVariable("LAB_SCRIPT"), args);
    const bool ended = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000);
    if (errors)
        *errors = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    if (!ended) {
        process.kill();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Moves only the calling thread into host NAME's namespace. A descriptor of the namespace it left,
// for leave(), or -1 when it did not move.
inline int enter(const QString& name)
{
    const int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const QByteArray path = "/run/netns/" + qEnvironmentVariable("LAB_PREFIX").toLocal8Bit() + '-' + name.toLocal8Bit();
    const int target = open(path.constData(), O_RDONLY | O_CLOEXEC);
    const bool moved = home >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        close(target);
    if (!moved && home >= 0) {
        close(home);
        return -1;
    }
    return home;
}

inline void leave(int home)
{
    if (home >= 0) {
        setns(home, CLONE_NEWNET);
        close(home);
    }
}

} // namespace labtest
