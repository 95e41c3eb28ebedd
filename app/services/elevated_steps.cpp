#include "app/services/elevated_steps.h"

#include "app/services/install_errors.h"
#include "toolkit/process_runner.h"

#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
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

QString packageNotAFileMessage()
{
    return QStringLiteral("the downloaded package is no longer a plain file; nothing was installed");
}

QString packageSizeChangedMessage()
{
    return QStringLiteral("the package changed after it was checked (its size differs); nothing was installed");
}

QString packageSignatureMessage()
{
    return QStringLiteral(
        "the package's signature could not be confirmed on the copy to install; nothing was installed");
}

QString packageFolderMessage()
{
    return QStringLiteral("the download's folder is not the one this app made; nothing was installed");
}

QString currentUid()
{
    return QString::number(::getuid());
}

namespace {

// Shell text that enters the folder named in the variable `folder` without following a link, and
// fails with `refusal` unless it is that folder itself, the person's (variable `person`), and
// writable by no one else. It sets the positional parameters.
QString enterPersonsFolder(const QString& folder, const QString& refusal)
{
    return QStringLiteral("{ cd -P -- \"$%1\" && [ \"$(pwd -P)\" = \"$%1\" ]; } || fail %2; "
                          "set -- $(/bin/ls -ldn .); [ \"$3\" = \"$person\" ] || fail %2; "
                          "case $1 in d????w*|d???????w*) fail %2 ;; d*) ;; *) fail %2 ;; esac; ")
        .arg(folder, refusal);
}

} // namespace

QString buildInstallCommand(const PackageToInstall& package, const InstallTools& tools)
{
    // The script is fixed text; every value reaches it as a positional parameter. It starts from an
    // empty environment, so nothing the person's session set (PERL5OPT for shasum, PS4 and
    // SHELLOPTS, BASH_ENV, DYLD_*) reaches root's tools or the package's scripts. dash runs no EXIT
    // trap on a signal, so each signal exits through it.
    const QString copy = QStringLiteral("\"$d/Tailscale.pkg\"");
    const QString script =
        QStringLiteral("pkg=$1 sum=$2 size=$3 team=$4 template=$5 person=$6; set -f; d=; "
                       "trap '[ -z \"$d\" ] || /bin/rm -rf -- \"$d\"' EXIT; "
                       "trap 'exit 129' HUP; trap 'exit 130' INT; trap 'exit 143' TERM; "
                       "fail() { echo \"$1\" >&2; exit 1; }; "
                       "d=$(/usr/bin/mktemp -d -- \"$template\") || exit 1; "
                       // The folder itself, not a link that replaced it: another user's tree is never moved.
                       "src=${pkg%/*} name=${pkg##*/}; %9"
                       // The entry, not what it leads to: a link, FIFO or device is moved, never opened.
                       "/bin/mv -- \"./$name\" \"$d/in\" || exit 1; cd / || exit 1; unset OLDPWD; "
                       "[ ! -L \"$d/in\" ] && [ -f \"$d/in\" ] || fail %1; "
                       "set -- $(/bin/ls -ln -- \"$d/in\"); [ \"$5\" = \"$size\" ] || fail %2; "
                       // A copy of our own: the person may still hold the moved file open for writing.
                       "/bin/cp -- \"$d/in\" %3 || exit 1; "
                       "s=$(%4 < %3) || exit 1; [ \"${s%% *}\" = \"$sum\" ] || fail %5; "
                       "sig=$(%6 --check-signature %3) || fail %7; "
                       "[ \"$(printf '%s\\n' \"$sig\" | /usr/bin/grep -c '^    1\\. ')\" = 1 ] || fail %7; "
                       "leaf=$(printf '%s\\n' \"$sig\" | /usr/bin/sed -n 's/^    1\\. //p'); "
                       "case $sig in *'   Status: signed by a developer certificate issued by Apple for "
                       "distribution'*) ;; *) fail %7 ;; esac; "
                       "case $leaf in 'Developer ID Installer: '*\" ($team)\") ;; *) fail %7 ;; esac; "
                       "%8 -pkg %3 -target /")
            .arg(posixQuote(packageNotAFileMessage()), posixQuote(packageSizeChangedMessage()), copy,
                 buildShellCommand(tools.hashTool), posixQuote(packageChangedMessage()), posixQuote(tools.pkgutil),
                 posixQuote(packageSignatureMessage()), posixQuote(tools.installer),
                 enterPersonsFolder(QStringLiteral("src"), posixQuote(packageFolderMessage())));
    return QStringLiteral("exec /usr/bin/env -i PATH=%1 /bin/sh -c ").arg(QLatin1String(elevatedPath)) +
           posixQuote(script) + QLatin1Char(' ') +
           buildShellCommand({QStringLiteral("sh"), package.path, package.sha256, QString::number(package.size),
                              package.teamId, tools.folderTemplate, package.personUid});
}

QString buildKeepAwakeCommand(const KeepAwakeCommand& command)
{
    // Fixed arguments only; each run from an empty environment, like every root step.
    const auto pmset = [&](const QStringList& arguments) {
        return buildShellCommand(QStringList{QStringLiteral("/usr/bin/env"), QStringLiteral("-i"),
                                             QStringLiteral("PATH=") + QLatin1String(elevatedPath), command.pmset} +
                                 arguments);
    };
    QString line = pmset({QStringLiteral("-c"), QStringLiteral("sleep"), QStringLiteral("0")});
    if (command.autorestart)
        line +=
            QStringLiteral(" && ") + pmset({QStringLiteral("-a"), QStringLiteral("autorestart"), QStringLiteral("1")});
    return line;
}

QString withKeepAwake(const QString& installCommand, const KeepAwakeCommand& command)
{
    // The install command ends in exec: in a subshell of its own it takes only that one with it.
    return QStringLiteral("( ") + installCommand + QStringLiteral(" ) || exit $?; ") + buildKeepAwakeCommand(command) +
           QStringLiteral(" || :");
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

QString keyNotTrustedMessage()
{
    return QStringLiteral("the key's file is not the one this app made; the secure connection program is not run "
                          "as root");
}

QString buildConnectCommand(const ConnectCommand& command)
{
    // From the program up to /: `ls -ldn` gives the type and mode, then the owner's number. The
    // program must be a plain file, every folder a folder (a link is neither), each owned by root
    // and writable by no one else; a sticky folder of root's (/tmp) keeps others' entries theirs.
    const QString refuse =
        QStringLiteral("{ echo \"$f\" %1 >&2; exit 1; }").arg(posixQuote(programNotTrustedMessage()));
    // dash runs no EXIT trap on a signal, so each signal exits through it.
    const QString prologue = QStringLiteral("set -f; r=; trap '[ -z \"$r\" ] || /bin/rm -rf -- \"$r\"' EXIT; "
                                            "trap 'exit 129' HUP; trap 'exit 130' INT; trap 'exit 143' TERM; "
                                            "fail() { echo \"$1\" >&2; exit 1; }; ");
    const QString check =
        QStringLiteral("f=%1; k=-; case $f in /*) ;; *) %2 ;; esac; "
                       "while :; do m=$(/bin/ls -ldn \"$f\") || exit 1; set -- $m; "
                       "case $1 in \"$k\"*) ;; *) %2 ;; esac; "
                       "case $3 in 0|%3) ;; *) %2 ;; esac; "
                       "case $1 in d????????[tT]*) [ \"$3\" = 0 ] || %2 ;; ?????w*|????????w*) %2 ;; esac; "
                       "[ \"$f\" = / ] && break; f=$(/usr/bin/dirname \"$f\"); k=d; done; ")
            .arg(posixQuote(command.program), refuse, posixQuote(command.ownerUid));
    // The key as the install takes the package: root's own copy of a plain file from the person's
    // folder itself, so a link planted there (to /etc/shadow, a FIFO, /dev/zero) is never read.
    const qsizetype slash = command.keyFile.lastIndexOf(u'/');
    const QString keyFolder = command.keyFile.left(std::max<qsizetype>(slash, 0));
    const QString keyName = command.keyFile.mid(slash + 1);
    const QString refuseKey = posixQuote(keyNotTrustedMessage());
    const QString takeKey =
        QStringLiteral("person=%1 keys=%2; r=$(/usr/bin/mktemp -d -- %3) || exit 1; %4"
                       "/bin/mv -- %5 \"$r/authkey\" || exit 1; cd / || exit 1; unset OLDPWD; "
                       "[ ! -L \"$r/authkey\" ] && [ -f \"$r/authkey\" ] || fail %6; "
                       "set -- $(/bin/ls -ln -- \"$r/authkey\"); [ \"$5\" -le %7 ] || fail %6; ")
            .arg(posixQuote(command.personUid), posixQuote(keyFolder), posixQuote(command.folderTemplate),
                 enterPersonsFolder(QStringLiteral("keys"), refuseKey), posixQuote(QStringLiteral("./") + keyName),
                 refuseKey, QString::number(maxKeyFileBytes));
    const QStringList clean{QStringLiteral("/usr/bin/env"),
                            QStringLiteral("-i"),
                            QStringLiteral("PATH=/usr/bin:/bin:/usr/sbin:/sbin"),
                            QStringLiteral("TAILSCALE_BE_CLI=1"),
                            QStringLiteral("TERM=dumb"),
                            command.program};
    // The key's argument names root's copy, which only the shell knows.
    const QString personsKey = QStringLiteral("--authkey=file:") + command.keyFile;
    QString up = buildShellCommand(clean + QStringList{QStringLiteral("up")});
    for (const QString& argument : command.upArguments)
        up += QLatin1Char(' ') +
              (argument == personsKey ? QStringLiteral("\"--authkey=file:$r/authkey\"") : posixQuote(argument));
    // The second command runs whatever the first one's outcome; the line's result is the second's.
    return prologue + check + takeKey + buildShellCommand(clean + QStringList{QStringLiteral("logout")}) +
           QStringLiteral("; ") + up;
}

namespace {

// What unsafeParentReason asks, of a folder already open.
std::optional<QString> unsafeFolderReason(const struct stat& info)
{
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("it is not a folder");
    if (info.st_uid != ::getuid())
        return QStringLiteral("it belongs to someone else");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("others can write in it");
    return std::nullopt;
}

} // namespace

std::optional<QString> unsafeParentReason(const QString& folder)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0)
        return systemErrorText(errno);
    return unsafeFolderReason(info);
}

QString appPrivateFolder()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/work");
}

namespace {

// The private folders this process holds; the app runs them all on its one UI thread, but a quit
// may come from anywhere.
std::mutex liveFoldersMutex;
QSet<QString>& liveFolders()
{
    static QSet<QString> folders;
    return folders;
}

const QString workFolderPrefix = QStringLiteral("quorvane-");

// The entries of the open folder `fd` (never following a link); closes it.
void removeEntries(int fd)
{
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names << name;
    }
    for (const QByteArray& name : names)
        ::unlinkat(::dirfd(dir), name.constData(), 0);
    ::closedir(dir);
}

// The files in `folder` (never following a link) and then the folder itself.
void removeFolderAndFiles(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
        removeEntries(fd);
    ::rmdir(path.constData());
}

// A usable parent for private folders: `preferred` when it passes the check, else the fallback,
// made (mode 700) if need be and checked the same way.
QString checkedParent(const QString& preferred, QString fallback)
{
    const std::optional<QString> why = unsafeParentReason(preferred);
    if (!why)
        return preferred;
    if (fallback.isEmpty())
        fallback = appPrivateFolder();
    if (fallback.isEmpty())
        throw ForeignFailure(QStringLiteral("Cannot use %1 for private files: %2").arg(preferred, *why),
                             FailureKind::diskWrite);
    QDir().mkpath(fallback);
    ::chmod(QFile::encodeName(fallback).constData(), 0700);
    if (const std::optional<QString> fallbackWhy = unsafeParentReason(fallback))
        throw ForeignFailure(QStringLiteral("Cannot use %1 or %2 for private files: %3; %4")
                                 .arg(preferred, fallback, *why, *fallbackWhy),
                             FailureKind::diskWrite);
    return fallback;
}

} // namespace

std::unique_ptr<PrivateFolder> PrivateFolder::create(const QString& parent, const QString& kind,
                                                     const QString& fallback)
{
    const QString chosen = checkedParent(parent, fallback);
    // The process id in the name tells a later run whether the folder's owner is gone.
    QByteArray folder =
        QFile::encodeName(chosen + u'/' + workFolderPrefix + kind + u'.' + QString::number(::getpid()) + u".XXXXXX");
    // mkdtemp makes the folder 0700.
    if (!::mkdtemp(folder.data()))
        throw ForeignFailure(
            QStringLiteral("Cannot create a private folder in %1: %2").arg(chosen, systemErrorText(errno)),
            FailureKind::diskWrite);
    const QString path = QFile::decodeName(folder);
    {
        const std::lock_guard lock(liveFoldersMutex);
        liveFolders().insert(path);
    }
    return std::unique_ptr<PrivateFolder>(new PrivateFolder(path));
}

PrivateFolder::~PrivateFolder()
{
    {
        const std::lock_guard lock(liveFoldersMutex);
        if (!liveFolders().remove(m_path))
            return; // removed already, at quit
    }
    removeFolderAndFiles(m_path);
}

void removeLiveWorkFolders()
{
    QSet<QString> folders;
    {
        const std::lock_guard lock(liveFoldersMutex);
        folders.swap(liveFolders());
    }
    for (const QString& folder : std::as_const(folders))
        removeFolderAndFiles(folder);
}

namespace {

// The process id in the name of a key or download folder ("quorvane-key.PID.XXXXXX"), else nothing.
// Read by hand: this runs at every start, and a regular expression would load and compile its engine
// for it.
std::optional<qint64> workFolderOwner(QStringView name)
{
    if (!name.startsWith(workFolderPrefix))
        return std::nullopt;
    QStringView rest = name.sliced(workFolderPrefix.size());
    if (rest.startsWith(QLatin1String("key.")))
        rest = rest.sliced(4);
    else if (rest.startsWith(QLatin1String("download.")))
        rest = rest.sliced(9);
    else
        return std::nullopt;
    const qsizetype dot = rest.indexOf(u'.');
    if (dot < 1 || rest.size() - dot - 1 != 6)
        return std::nullopt;
    const QStringView digits = rest.first(dot);
    const QStringView suffix = rest.sliced(dot + 1);
    const auto isAsciiDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    const auto isAsciiAlnum = [&isAsciiDigit](QChar c) {
        return isAsciiDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    };
    if (!std::all_of(digits.begin(), digits.end(), isAsciiDigit) ||
        !std::all_of(suffix.begin(), suffix.end(), isAsciiAlnum))
        return std::nullopt;
    bool ok = false;
    const qint64 pid = digits.toLongLong(&ok);
    if (!ok || pid <= 0 || pid > INT_MAX)
        return std::nullopt;
    return pid;
}

} // namespace

void removeStaleWorkFolders(const QStringList& parents)
{
    for (const QString& parent : parents) {
        if (parent.isEmpty())
            continue;
        // The parent as creation would take it, and every look and removal relative to the folder
        // opened then: a parent that others can write (and may rename the person's folders into
        // our names) is not swept, and a parent swapped meanwhile changes nothing.
        const int parentFd =
            ::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (parentFd < 0)
            continue;
        struct stat parentInfo = {};
        if (::fstat(parentFd, &parentInfo) != 0 || unsafeFolderReason(parentInfo)) {
            ::close(parentFd);
            continue;
        }
        DIR* dir = ::fdopendir(::dup(parentFd));
        QList<QByteArray> names;
        if (dir) {
            while (const dirent* entry = ::readdir(dir))
                names << QByteArray(entry->d_name);
            ::closedir(dir);
        }
        for (const QByteArray& name : std::as_const(names)) {
            const std::optional<qint64> pid = workFolderOwner(QFile::decodeName(name));
            if (!pid)
                continue;
            struct stat info = {};
            if (::fstatat(parentFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode) ||
                info.st_uid != ::getuid())
                continue;
            // A process that still runs (another window of this app) keeps its folders.
            if (*pid == ::getpid() || ::kill(pid_t(*pid), 0) == 0 || errno != ESRCH)
                continue;
            const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0)
                removeEntries(fd);
            ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR);
        }
        ::close(parentFd);
    }
}

QStringList workFolderParents()
{
    return {QDir::tempPath(), appPrivateFolder()};
}

AuthKeyFile::AuthKeyFile(std::unique_ptr<PrivateFolder> folder, QString path)
    : m_folder(std::move(folder)), m_path(std::move(path))
{
}

std::unique_ptr<AuthKeyFile> AuthKeyFile::create(const QString& parentFolder, const QString& key,
                                                 const QString& fallback)
{
    std::unique_ptr<PrivateFolder> folder = PrivateFolder::create(parentFolder, QStringLiteral("key"), fallback);
    const QByteArray path = QFile::encodeName(folder->path() + QStringLiteral("/authkey"));
    // The file is new (O_EXCL, never through a link) and 0600; the folder goes with it on failure.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw ForeignFailure(
            QStringLiteral("Cannot create %1: %2").arg(QFile::decodeName(path), systemErrorText(errno)),
            FailureKind::diskWrite);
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
    if (error != 0)
        throw ForeignFailure(QStringLiteral("Cannot write %1: %2").arg(QFile::decodeName(path), systemErrorText(error)),
                             FailureKind::diskWrite);
    return std::unique_ptr<AuthKeyFile>(new AuthKeyFile(std::move(folder), QFile::decodeName(path)));
}

AuthKeyFile::~AuthKeyFile()
{
    ::unlink(QFile::encodeName(m_path).constData());
}

QCoro::Task<QString> runElevatedMacOS(HostCall hostCall, QString channel, QString command, QString step, QString prompt,
                                      FailureKind failing)
{
    // No argument can carry a NUL, so such a line would reach the shell cut short.
    if (command.contains(QChar(u'\0')))
        throw InstallException(step + QStringLiteral(" failed: the command line contains a NUL character"));
    if (!hostCall)
        throw ForeignFailure(noImplementation(channel));
    auto call = hostCall(channel, QStringLiteral("run"),
                         QCborMap{{QStringLiteral("command"), command}, {QStringLiteral("prompt"), prompt}});
    const toolkit::MethodResult result = co_await call;
    // The command's own words may be long: the failure shows a few hundred characters, the report all.
    if (result.isError())
        throw InstallException(step + QStringLiteral(" failed: ") + toolkit::excerpt(result.message),
                               result.message == QLatin1String("User canceled.") ? FailureKind::passwordCancelled
                                                                                 : failing,
                               result.message);
    if (result.isNotImplemented())
        throw ForeignFailure(noImplementation(channel));
    co_return result.value.toString();
}

} // namespace quorvane::detail
