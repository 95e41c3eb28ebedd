/*
 * Brings up a vsftpd process for a test and takes it down again. start() first checks what the
 * machine offers, then has prepare() write the served tree, the login database, the PAM service
 * and the configuration, and finally launches the server and waits until the kernel lists its
 * socket as listening. The destructor ends the process and removes the PAM service, the one file
 * written outside the temporary directory. What happened in the sessions is read back from
 * vsftpd's own log.
 */
#include "peers/vsftpd_fixture.h"

#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QTcpServer>
#include <QTest>

#include <arpa/inet.h>
#include <pwd.h>
#include <unistd.h>

#include <fcntl.h>

namespace ftptest {

namespace {

const QString vsftpdProgram = QStringLiteral("/usr/sbin/vsftpd");
const QString pamDirectory = QStringLiteral("/etc/pam.d");
const QString pamServicePrefix = QStringLiteral("quorvane-test-vsftpd-");

// Looks in both layouts in use: /lib/security/NAME directly, and one level down for
// multi-architecture systems, such as /lib/x86_64-linux-gnu/security/NAME.
bool pamModuleInstalled(const QString& name)
{
    for (const QString& pattern : {QStringLiteral("/lib"), QStringLiteral("/usr/lib")}) {
        QDir root(pattern);
        if (root.exists(QStringLiteral("security/") + name))
            return true;
        for (const QString& arch : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (root.exists(arch + QStringLiteral("/security/") + name))
                return true;
    }
    return false;
}

} // namespace

// Berkeley DB's ndbm interface. libdb comes with PAM's own modules; it is loaded at run time
// because its development files are not needed for anything else.
QString writeUserDatabase(const QString& base, const QByteArray& user, const QByteArray& password)
{
    // Has the layout of ndbm's datum, which the library takes by value, so the order and types of
    // the fields must stay as they are.
    struct Datum {
        const char* data;
        size_t size;
    };
    using OpenFn = void* (*)(const char*, int, int);
    using StoreFn = int (*)(void*, Datum, Datum, int);
    using CloseFn = void (*)(void*);
    // The store flag that overwrites an existing entry; a second call for the same user changes
    // the password instead of failing.
    constexpr int replace = 1;

    QLibrary libdb(QStringLiteral("db-5.3"));
    const auto open = reinterpret_cast<OpenFn>(libdb.resolve("__db_ndbm_open"));
    const auto store = reinterpret_cast<StoreFn>(libdb.resolve("__db_ndbm_store"));
    const auto close = reinterpret_cast<CloseFn>(libdb.resolve("__db_ndbm_close"));
    if (!open || !store || !close)
        return QStringLiteral("libdb-5.3 is not available to write the login database: ") + libdb.errorString();

    // The name goes in without a suffix, because the library appends ".db" itself.
    void* db = open(QFile::encodeName(base).constData(), O_RDWR | O_CREAT, 0600);
    if (!db)
        return QStringLiteral("cannot create the login database ") + base;
    // Sizes leave out the terminating NUL, so the stored password is exactly its bytes, spaces at
    // the ends included.
    const int stored = store(db, Datum{user.constData(), size_t(user.size())},
                             Datum{password.constData(), size_t(password.size())}, replace);
    close(db);
    return stored == 0 ? QString() : QStringLiteral("cannot store the login in ") + base;
}

namespace {

// True only if the whole content was accepted. Empty content counts as success (0 == 0), which is
// how prepare() makes the empty served files.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Service files left behind by test processes that died without cleaning up.
void removeStalePamServices()
{
    const QDir pam(pamDirectory);
    for (const QString& name : pam.entryList({pamServicePrefix + u'*'}, QDir::Files)) {
        // The process id follows the prefix: "quorvane-test-vsftpd-1234-2" gives "1234", and the
        // file goes only if /proc/1234 does not exist. Services of test processes still running
        // are kept.
        const QString pid = name.mid(pamServicePrefix.size()).section(u'-', 0, 0);
        if (!QFile::exists(QStringLiteral("/proc/") + pid))
            QFile::remove(pam.filePath(name));
    }
}

// Port 0 lets the system choose. The probe closes on return, which frees the port for vsftpd; a
// result of 0 means the address could not be bound.
int freePort(const QString& address)
{
    QTcpServer probe;
    return probe.listen(QHostAddress(address), 0) ? probe.serverPort() : 0;
}

} // namespace

VsftpdFixture::VsftpdFixture(QString address) : m_address(std::move(address))
{
    // Puts standard output and error into one stream, so that start() can quote whatever vsftpd
    // printed before it stopped.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

VsftpdFixture::~VsftpdFixture()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Session processes follow: vsftpd gives them a parent-death signal.
        m_process.kill();
        if (!QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, 5000))
            qWarning("vsftpd did not stop within 5 s");
    }
    // The name is empty until prepare() has chosen one, and is emptied again if writing the
    // service failed.
    if (!m_pamService.isEmpty())
        QFile::remove(pamDirectory + u'/' + m_pamService);
}

QString VsftpdFixture::start(const QStringList& folders, const QStringList& files)
{
    // Set before the checks so that each early return below leaves it true; it is cleared once
    // they have passed, and any later failure counts as a broken fixture.
    m_lacksRootOrPackages = true;
    if (::geteuid() != 0)
        return QStringLiteral("vsftpd needs root: it switches to the login's user for every session");
    if (!QFile::exists(vsftpdProgram))
        return QStringLiteral("vsftpd is not installed (scripts/bootstrap installs it)");
    if (!pamModuleInstalled(QStringLiteral("pam_userdb.so")))
        return QStringLiteral("the PAM module pam_userdb.so is not installed");
    if (QLibrary libdb(QStringLiteral("db-5.3")); !libdb.load())
        return QStringLiteral("libdb-5.3 is not installed: ") + libdb.errorString();
    m_lacksRootOrPackages = false;
    if (!m_dir.isValid())
        return QStringLiteral("no temporary directory: ") + m_dir.errorString();

    if (const QString error = prepare(folders, files); !error.isEmpty())
        return error;

    m_process.start(vsftpdProgram, {m_dir.filePath(QStringLiteral("vsftpd.conf"))});
    // Ends early in two cases, the process being gone or the port listening, so a bad
    // configuration does not cost the full 5 s.
    const bool settled =
        QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning || isListening(); }, 5000);
    // Checked before the timeout so that vsftpd's own message is reported. If the program could
    // not be launched at all there is no output, and errorString() gives the reason.
    if (m_process.state() == QProcess::NotRunning)
        return QStringLiteral("vsftpd stopped: ") + QString::fromLocal8Bit(m_process.readAll()).trimmed() + u' ' +
               m_process.errorString();
    if (!settled)
        return QStringLiteral("vsftpd is not listening on %1:%2 after 5 s").arg(m_address).arg(m_port);
    return {};
}

// Writes everything vsftpd reads at startup, so it must finish before the process is launched. The
// first failure is returned as text, and an empty string means success.
QString VsftpdFixture::prepare(const QStringList& folders, const QStringList& files)
{
    // vsftpd serves the tree as its guest user, who must be able to walk into the directory.
    QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFile::ReadGroup | QFile::ExeGroup |
                                            QFile::ReadOther | QFile::ExeOther);
    const QDir dir(m_dir.path());
    const QString root = dir.filePath(QStringLiteral("root"));
    // Becomes secure_chroot_dir, the empty directory in which vsftpd confines its unprivileged
    // process.
    const QString empty = dir.filePath(QStringLiteral("empty"));
    if (!dir.mkpath(QStringLiteral("root")) || !dir.mkpath(QStringLiteral("empty")))
        return QStringLiteral("cannot create folders in ") + m_dir.path();
    for (const QString& folder : folders)
        if (!QDir(root).mkpath(folder))
            return QStringLiteral("cannot create ") + folder;
    // Parent folders are not created here: a file "a/b.txt" needs "a" among the folders, which are
    // made first.
    for (const QString& file : files)
        if (!writeFile(QDir(root).filePath(file), {}))
            return QStringLiteral("cannot create ") + file;

    const QString users = dir.filePath(QStringLiteral("users"));
    if (const QString error = writeUserDatabase(users, user().toUtf8(), password().toUtf8()); !error.isEmpty())
        return error;

    removeStalePamServices();
    static int instances = 0;
    // The process id keeps parallel test programs apart, the counter several fixtures within one
    // program.
    m_pamService = pamServicePrefix + QString::number(::getpid()) + u'-' + QString::number(++instances);
    const QByteArray db = QFile::encodeName(users);
    // The account line uses pam_userdb as well, since the login has no system account that another
    // module could look up.
    const QByteArray pam = "auth required pam_userdb.so db=" + db + "\naccount required pam_userdb.so db=" + db + '\n';
    if (!writeFile(pamDirectory + u'/' + m_pamService, pam)) {
        m_pamService.clear();
        return QStringLiteral("cannot write a PAM service into ") + pamDirectory;
    }

    m_port = freePort(m_address);
    if (m_port == 0)
        return QStringLiteral("no free port on ") + m_address;
    // The guest must be an existing system user; "nobody" stands in where no "ftp" account exists.
    const QByteArray guest = ::getpwnam("ftp") ? "ftp" : "nobody";
    // With background=NO the server stays the process that m_process started, so its state and
    // output remain visible to start() and the destructor can kill it. With xferlog_std_format=NO
    // the log is in vsftpd's own format, which has the login lines that countInLog() looks for.
    const QByteArrayList config{
        "listen=YES",
        "listen_ipv6=NO",
        "listen_address=" + m_address.toLatin1(),
        "listen_port=" + QByteArray::number(m_port),
        "background=NO",
        "anonymous_enable=NO",
        "local_enable=YES",
        "write_enable=NO",
        "guest_enable=YES",
        "guest_username=" + guest,
        "local_root=" + QFile::encodeName(root),
        "pam_service_name=" + m_pamService.toLatin1(),
        "secure_chroot_dir=" + QFile::encodeName(empty),
        "pasv_enable=YES",
        "pasv_address=" + m_address.toLatin1(),
        // vsftpd waits a second after each failed login by default.
        "delay_failed_login=0",
        // Containers often refuse the sandbox and the namespaces.
        "seccomp_sandbox=NO",
        "isolate=NO",
        "isolate_network=NO",
        "xferlog_enable=YES",
        "xferlog_std_format=NO",
        "log_ftp_protocol=YES",
        "vsftpd_log_file=" + QFile::encodeName(dir.filePath(QStringLiteral("vsftpd.log"))),
    };
    if (!writeFile(dir.filePath(QStringLiteral("vsftpd.conf")), config.join('\n') + '\n'))
        return QStringLiteral("cannot write the vsftpd configuration");
    return {};
}

// Reads the kernel's socket table instead of connecting, so polling opens no session and adds
// nothing to the log.
bool VsftpdFixture::isListening() const
{
    // /proc/net/tcp shows each socket's local address as the raw network-order word in hex.
    in_addr address{};
    if (::inet_pton(AF_INET, m_address.toLatin1().constData(), &address) != 1)
        return false;
    const QByteArray local = QString::asprintf("%08X:%04X", address.s_addr, unsigned(m_port)).toLatin1();
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : table.readAll().split('\n')) {
        // simplified() drops the padding in front of the row number, so the fields are row, local
        // address, remote address and state. State 0A is LISTEN; an established connection on the
        // same port does not match.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
            return true;
    }
    return false;
}

// Empty while the file does not exist or cannot be read, so the login counters then give 0.
QString VsftpdFixture::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("vsftpd.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Reads the whole log again on each call, so the count covers the server's entire run; a test
// interested in one step compares the counts before and after it.
int VsftpdFixture::countInLog(const char* marker) const
{
    return int(log().count(QLatin1String(marker)));
}

} // namespace ftptest
