#include "app/services/elevated_steps.h"

#include "app/services/install_errors.h"

#include <QCborMap>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quorvane::detail {

namespace {

QString noImplementation(const QString& channel)
{
    return QStringLiteral("No implementation found for method run on channel ") + channel;
}

} // namespace

QString posixQuote(const QString& argument)
{
    QString quoted = argument;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString buildShellCommand(const QStringList& arguments)
{
    QStringList quoted;
    quoted.reserve(arguments.size());
    for (const QString& argument : arguments)
        quoted << posixQuote(argument);
    return quoted.join(QLatin1Char(' '));
}

QStringList InstallTools::defaultHashTool()
{
#ifdef Q_OS_MACOS
    return {QStringLiteral("/usr/bin/shasum"), QStringLiteral("-a"), QStringLiteral("256")};
#else
    return {QStringLiteral("/usr/bin/sha256sum")};
#endif
}

QString packageChangedMessage()
{
    return QStringLiteral("the package changed after it was checked (its SHA-256 differs); nothing was installed");
}

QString buildInstallCommand(const QString& packagePath, const QString& sha256, const InstallTools& tools)
{
    const QString copy = QStringLiteral("\"$d/Tailscale.pkg\"");
    return QStringLiteral("d=$(/usr/bin/mktemp -d %1) || exit 1; trap '/bin/rm -rf \"$d\"' EXIT; ")
               .arg(posixQuote(tools.folderTemplate)) +
           QStringLiteral("/bin/cp %1 %2 || exit 1; ").arg(posixQuote(packagePath), copy) +
           QStringLiteral("sum=$(%1 < %2) || exit 1; ").arg(buildShellCommand(tools.hashTool), copy) +
           QStringLiteral("[ \"${sum%% *}\" = %1 ] || { echo %2 >&2; exit 1; }; ")
               .arg(posixQuote(sha256), posixQuote(packageChangedMessage())) +
           buildShellCommand({tools.installer, QStringLiteral("-pkg")}) + QLatin1Char(' ') + copy + QLatin1Char(' ') +
           buildShellCommand({QStringLiteral("-target"), QStringLiteral("/")});
}

QStringList upArguments(const QString& loginServer, const QString& keyFilePath, const QString& routes,
                        const QString& hostname, std::chrono::seconds timeout)
{
    return {QStringLiteral("--login-server=") + loginServer,
            QStringLiteral("--authkey=file:") + keyFilePath,
            QStringLiteral("--advertise-routes=") + routes,
            QStringLiteral("--hostname=") + hostname,
            QStringLiteral("--reset"),
            QStringLiteral("--timeout=%1s").arg(timeout.count())};
}

QString programNotTrustedMessage()
{
    return QStringLiteral("is not root's alone; the secure connection program is not run as root");
}

QString buildConnectCommand(const ConnectCommand& command)
{
    // From the program up to /: `ls -ldn` gives the type and mode, then the owner's number. The
    // program must be a plain file, every folder a folder (a link is neither), each owned by root
    // and writable by no one else; a sticky folder of root's (/tmp) keeps others' entries theirs.
    const QString refuse =
        QStringLiteral("{ echo \"$f\" %1 >&2; exit 1; }").arg(posixQuote(programNotTrustedMessage()));
    const QString check =
        QStringLiteral("set -f; f=%1; k=-; case $f in /*) ;; *) %2 ;; esac; "
                       "while :; do m=$(/bin/ls -ldn \"$f\") || exit 1; set -- $m; "
                       "case $1 in \"$k\"*) ;; *) %2 ;; esac; "
                       "case $3 in 0|%3) ;; *) %2 ;; esac; "
                       "case $1 in d????????[tT]*) [ \"$3\" = 0 ] || %2 ;; ?????w*|????????w*) %2 ;; esac; "
                       "[ \"$f\" = / ] && break; f=$(/usr/bin/dirname \"$f\"); k=d; done; ")
            .arg(posixQuote(command.program), refuse, posixQuote(command.ownerUid));
    const QStringList clean{QStringLiteral("/usr/bin/env"),
                            QStringLiteral("-i"),
                            QStringLiteral("PATH=/usr/bin:/bin:/usr/sbin:/sbin"),
                            QStringLiteral("TAILSCALE_BE_CLI=1"),
                            QStringLiteral("TERM=dumb"),
                            command.program};
    // The second command runs whatever the first one's outcome; the line's result is the second's.
    return check + buildShellCommand(clean + QStringList{QStringLiteral("logout")}) + QStringLiteral("; ") +
           buildShellCommand(clean + QStringList{QStringLiteral("up")} + command.upArguments);
}

std::unique_ptr<AuthKeyFile> AuthKeyFile::create(const QString& parentFolder, const QString& key)
{
    // mkdtemp makes the folder 0700; the file inside is new (O_EXCL, never through a link) and 0600.
    QByteArray folder = QFile::encodeName(parentFolder + QStringLiteral("/quorvane-key.XXXXXX"));
    if (!::mkdtemp(folder.data()))
        throw ForeignFailure(
            QStringLiteral("Cannot create a private folder in %1: %2").arg(parentFolder, systemErrorText(errno)));
    const QByteArray path = folder + "/authkey";
    const auto cleanUp = [&] {
        ::unlink(path.constData());
        ::rmdir(folder.constData());
    };
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        cleanUp();
        throw ForeignFailure(
            QStringLiteral("Cannot create %1: %2").arg(QFile::decodeName(path), systemErrorText(error)));
    }
    const QByteArray bytes = key.toUtf8();
    qsizetype written = 0;
    int error = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        written += n;
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        cleanUp();
        throw ForeignFailure(
            QStringLiteral("Cannot write %1: %2").arg(QFile::decodeName(path), systemErrorText(error)));
    }
    return std::unique_ptr<AuthKeyFile>(new AuthKeyFile(QFile::decodeName(folder), QFile::decodeName(path)));
}

AuthKeyFile::~AuthKeyFile()
{
    ::unlink(QFile::encodeName(m_path).constData());
    ::rmdir(QFile::encodeName(m_folder).constData());
}

QCoro::Task<QString> runElevatedMacOS(HostCall hostCall, QString channel, QString command, QString step, QString prompt)
{
    // No argument can carry a NUL, so such a line would reach the shell cut short.
    if (command.contains(QChar(u'\0')))
        throw InstallException(step + QStringLiteral(" failed: the command line contains a NUL character"));
    if (!hostCall)
        throw ForeignFailure(noImplementation(channel));
    auto call = hostCall(channel, QStringLiteral("run"),
                         QCborMap{{QStringLiteral("command"), command}, {QStringLiteral("prompt"), prompt}});
    const toolkit::MethodResult result = co_await call;
    if (result.isError())
        throw InstallException(step + QStringLiteral(" failed: ") + result.message);
    if (result.isNotImplemented())
        throw ForeignFailure(noImplementation(channel));
    co_return result.value.toString();
}

} // namespace quorvane::detail
