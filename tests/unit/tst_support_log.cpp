// The support log's file as the toolkit writes it for App and for the program: what it refuses to
// write through, leaving what it found as it was.

#include "toolkit/support_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdarg>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using toolkit::SupportLog;

namespace {

// Run once, just before the next open() of this path: what another process of the user's could do
// between the log's look at its file and its open.
QByteArray swapPath;
std::function<void()> swapBeforeOpen;

} // namespace

// This program is linked with --wrap=open: the log's open() (a static library of the program) comes
// here first, and then goes on as it is.
extern "C" int __real_open(const char* path, int flags, ...);
extern "C" int __wrap_open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        mode = mode_t(va_arg(arguments, int));
        va_end(arguments);
    }
    if (swapBeforeOpen && swapPath == path)
        std::exchange(swapBeforeOpen, {})();
    return __real_open(path, flags, mode);
}

namespace {

struct stat statOf(const QString& path)
{
    struct stat info = {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestSupportLog final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A swap its test never reached goes with the test.
    void cleanup() { swapBeforeOpen = {}; }

    // A hard link planted as Quorvane.log: the file it names keeps its bytes, its mode and its two
    // names, also when the entry would have rotated it.
    void hardLinkIsRefusedAndLeftAlone_data()
    {
        QTest::addColumn<qint64>("maxBytes");
        QTest::newRow("appending") << qint64(SupportLog::defaultMaxBytes);
        QTest::newRow("rotating") << qint64(10);
    }

    void hardLinkIsRefusedAndLeftAlone()
    {
        QFETCH(const qint64, maxBytes);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("logs"));
        QVERIFY(QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString victim = dir.filePath(QStringLiteral("someone's notes"));
        write(victim, "kept as it is\n");
        QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0644), 0);
        const QString log = folder + QStringLiteral("/Quorvane.log");
        QCOMPARE(::link(QFile::encodeName(victim).constData(), QFile::encodeName(log).constData()), 0);

        QVERIFY(!SupportLog(folder, maxBytes).append({QStringLiteral("a report")}));
        QCOMPARE(contentsOf(victim), QByteArray("kept as it is\n"));
        QCOMPARE(statOf(victim).st_mode & 07777, mode_t(0644));
        QCOMPARE(statOf(victim).st_nlink, nlink_t(2));
        QCOMPARE(statOf(log).st_ino, statOf(victim).st_ino);
        QVERIFY(!QFileInfo::exists(log + QStringLiteral(".1")));
    }

    // Another name of someone's file, a link to it, or a file of another user, put in the log's place
    // after the log looked at it and before it opened it: the open does not follow a link, what was
    // opened is checked, and the file stays as it was.
    void aFileSwappedInBeforeTheOpenIsLeftAlone_data()
    {
        QTest::addColumn<QString>("swap");
        QTest::addColumn<bool>("logBefore");
        QTest::newRow("a hard link in place of the log") << QStringLiteral("hard link") << true;
        QTest::newRow("a hard link where there was no log") << QStringLiteral("hard link") << false;
        QTest::newRow("a symbolic link in place of the log") << QStringLiteral("symlink") << true;
        QTest::newRow("a file of another user in place of the log") << QStringLiteral("owner") << true;
    }

    void aFileSwappedInBeforeTheOpenIsLeftAlone()
    {
        QFETCH(const QString, swap);
        QFETCH(const bool, logBefore);
        if (swap == u"owner" && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("logs"));
        QVERIFY(QDir().mkdir(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString log = folder + QStringLiteral("/Quorvane.log");
        if (logBefore)
            write(log, "earlier\n\n");
        const QString victim = swap == u"owner" ? log : dir.filePath(QStringLiteral("someone's notes"));
        const QByteArray victimPath = QFile::encodeName(victim);
        const QByteArray logPath = QFile::encodeName(log);
        bool swapped = false;
        swapPath = logPath;
        swapBeforeOpen = [&] {
            ::unlink(logPath.constData());
            if (swap == u"owner") {
                write(log, "kept as it is\n");
                swapped = ::chown(logPath.constData(), 65534, 65534) == 0 && ::chmod(logPath.constData(), 0644) == 0;
            } else if (swap == u"symlink") {
                swapped = ::symlink(victimPath.constData(), logPath.constData()) == 0;
            } else {
                swapped = ::link(victimPath.constData(), logPath.constData()) == 0;
            }
        };
        if (swap != u"owner") {
            write(victim, "kept as it is\n");
            QCOMPARE(::chmod(victimPath.constData(), 0644), 0);
        }

        const bool appended = SupportLog(folder).append({QStringLiteral("a report")});
        QVERIFY2(swapped, "the log never opened its file");
        QCOMPARE(contentsOf(victim), QByteArray("kept as it is\n"));
        QCOMPARE(statOf(victim).st_mode & 07777, mode_t(0644));
        QVERIFY(!appended);
    }

    // Where the log may not go: a folder someone else can write to or swap, a log of another user.
    void unsafePlacesAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder writable by the group") << QStringLiteral("group-writable");
        QTest::newRow("folder writable by all") << QStringLiteral("world-writable");
        QTest::newRow("folder is a link") << QStringLiteral("folder-link");
        QTest::newRow("folder of another user") << QStringLiteral("folder-owner");
        QTest::newRow("log of another user") << QStringLiteral("file-owner");
    }

    void unsafePlacesAreRefused()
    {
        QFETCH(const QString, kind);
        QTemporaryDir dir;
        const QString real = dir.filePath(QStringLiteral("real"));
        QVERIFY(QDir().mkdir(real, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QString folder = real;
        const QString log = real + QStringLiteral("/Quorvane.log");
        if (kind.endsWith(u"-owner") && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        const QByteArray path = QFile::encodeName(real);
        if (kind == u"group-writable") {
            QCOMPARE(::chmod(path.constData(), 0770), 0);
        } else if (kind == u"world-writable") {
            QCOMPARE(::chmod(path.constData(), 01777), 0);
        } else if (kind == u"folder-link") {
            folder = dir.filePath(QStringLiteral("link"));
            QVERIFY(QFile::link(real, folder));
        } else if (kind == u"folder-owner") {
            QCOMPARE(::chown(path.constData(), 65534, 65534), 0);
        } else {
            write(log, "theirs\n");
            QCOMPARE(::chown(QFile::encodeName(log).constData(), 65534, 65534), 0);
        }
        QVERIFY(!SupportLog(folder).append({QStringLiteral("a report")}));
        if (kind == u"file-owner")
            QCOMPARE(contentsOf(log), QByteArray("theirs\n"));
        else
            QVERIFY(!QFileInfo::exists(log));
    }

    // The folder as the log makes it is one it then accepts: 0700 beside a readable parent.
    void madeFolderIsAccepted()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("state/quorvane/logs"));
        const SupportLog log(folder);
        QVERIFY(log.append({QStringLiteral("first")}));
        QVERIFY(log.append({QStringLiteral("second")}));
        QCOMPARE(statOf(folder).st_mode & 07777, mode_t(0700));
        QCOMPARE(statOf(log.filePath()).st_mode & 07777, mode_t(0600));
        QCOMPARE(contentsOf(log.filePath()), QByteArray("first\n\nsecond\n\n"));
    }
};

QTEST_GUILESS_MAIN(TestSupportLog)
#include "tst_support_log.moc"
