#pragma once

// Shared by the lab tests: runs scripts/lab (LAB_SCRIPT, for the namespaces of LAB_PREFIX) and moves
// the calling thread into one host's namespace and back.

#include "skip_support.h"

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>

#include <utility>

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

// The lab's state folder (/run/PREFIX), where the backend's outbox is.
inline QString stateFile(const QString& name)
{
    return QStringLiteral("/run/") + qEnvironmentVariable("LAB_PREFIX") + u'/' + name;
}

// Gives the calling thread host NAME's view of /etc, as `ip netns exec` gives a program: a mount
// namespace of its own where each entry of /etc/netns/PREFIX-NAME (hosts, the CA store) is bound
// over its namesake. The mounts are made slaves first, so nothing reaches the machine's own view;
// threads that this thread starts later share it, and it ends with the process (scripts/lab down
// works from inside it). Empty when that worked; otherwise why not.
inline QString bindHostEtc(const QString& name)
{
    if (unshare(CLONE_NEWNS) != 0)
        return QStringLiteral("unshare(CLONE_NEWNS): ") + qt_error_string(errno);
    if (mount(nullptr, "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0)
        return QStringLiteral("making / a slave mount: ") + qt_error_string(errno);
    const QDir dir(QStringLiteral("/etc/netns/") + qEnvironmentVariable("LAB_PREFIX") + u'-' + name);
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (entries.isEmpty())
        return dir.path() + QStringLiteral(" is empty or missing");
    for (const QString& entry : entries) {
        const QByteArray from = dir.filePath(entry).toLocal8Bit();
        const QByteArray to = QByteArrayLiteral("/etc/") + entry.toLocal8Bit();
        if (mount(from.constData(), to.constData(), nullptr, MS_BIND, nullptr) != 0)
            return QStringLiteral("binding %1 over %2: ")
                       .arg(QString::fromLocal8Bit(from), QString::fromLocal8Bit(to)) +
                   qt_error_string(errno);
    }
    return {};
}

// The office for one test program: brought up in initTestCase, taken down in cleanupTestCase.
struct Office {
    bool up = false;
    int homeNamespace = -1;
};

// Brings the office up and moves the calling thread into host NAME's namespace (the code under test
// and the processes it starts run on that thread). An empty text when that worked; otherwise why
// not, with `skip` telling whether the test may skip (no root, a program not installed: scripts/lab
// exits 77 for those alone) or must fail.
inline QString bringUp(Office& office, const QString& name, bool* skip)
{
    *skip = true;
    if (geteuid() != 0)
        return QStringLiteral("the lab needs root to make network namespaces");
    *skip = false;
    if (qEnvironmentVariable("LAB_PREFIX").isEmpty() || qEnvironmentVariable("LAB_SCRIPT").isEmpty())
        return QStringLiteral("LAB_PREFIX and LAB_SCRIPT must be set");
    lab({QStringLiteral("down")});
    QString errors;
    const int code = lab({QStringLiteral("up")}, &errors);
    if (code == 77) {
        *skip = true;
        return QStringLiteral("the lab cannot be built here: ") + errors;
    }
    if (code != 0)
        return QStringLiteral("scripts/lab up failed: ") + errors;
    office.up = true;
    office.homeNamespace = enter(name);
    if (office.homeNamespace < 0)
        return QStringLiteral("setns into the namespace of ") + name;
    return {};
}

// True when the office is gone (or was never up).
inline bool takeDown(Office& office)
{
    leave(std::exchange(office.homeNamespace, -1));
    return !std::exchange(office.up, false) || lab({QStringLiteral("down")}) == 0;
}

} // namespace labtest

// In initTestCase: bring the office up and move into host NAME, or skip / fail saying why. The
// program then exits 77 (QUORVANE_TEST_MAIN), which CTest shows as Skipped; under CI it fails.
#define LABTEST_BRING_UP(office, name)                                                                                 \
    do {                                                                                                               \
        bool skip_ = false;                                                                                            \
        const QString why_ = labtest::bringUp(office, QStringLiteral(name), &skip_);                                   \
        if (!why_.isEmpty()) {                                                                                         \
            if (skip_)                                                                                                 \
                QUORVANE_SKIP(why_);                                                                                   \
            QFAIL(qPrintable(why_));                                                                                   \
        }                                                                                                              \
    } while (false)
