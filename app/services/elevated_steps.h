#pragma once

// The two steps that run with administrator rights, as command lines for the host's elevated shell:
// quoting, the commands themselves, and the auth key's file. Every value in a command line is quoted
// whole, and no secret is ever part of one.

#include "app/services/failure_kind.h"
#include "toolkit/channel/method_codec.h"

#include <QCborValue>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quorvane {

// Sends one method call to the host on a named channel and gives its reply. The app wires it to
// the engine's messenger; tests to a messenger with the real host handler installed.
using HostCall =
    std::function<QCoro::Task<toolkit::MethodResult>(QString channel, QString method, QCborValue arguments)>;

namespace detail {

// 'text', with each ' written as '\'' : one word for a POSIX shell, whatever it holds.
QString posixQuote(const QString& argument);
// The quoted arguments joined by single spaces.
QString buildShellCommand(const QStringList& arguments);

// This process's user as a number, as `ls -n` prints owners.
QString currentUid();

// The PATH of every elevated process: the system's own folders only.
inline constexpr char elevatedPath[] = "/usr/bin:/bin:/usr/sbin:/sbin";

// What the install command runs as root, besides the package's own path. Every tool is named by
// absolute path: root's PATH is not searched.
struct InstallTools {
    // mktemp's template for the root-owned folder the package is copied into; its parent must be a
    // folder where no one can move another's entries (the sticky /tmp).
    QString folderTemplate = QStringLiteral("/tmp/quorvane-install.XXXXXXXX");
    // Prints the SHA-256 of its standard input first on its line.
    QStringList hashTool = defaultHashTool();
    QString pkgutil = QStringLiteral("/usr/sbin/pkgutil");
    QString installer = QStringLiteral("/usr/sbin/installer");

    static QStringList defaultHashTool();
};

// The package the install command is to install: what was downloaded and checked.
struct PackageToInstall {
    QString path;
    QString sha256;
    qint64 size = 0;
    // The Developer ID team whose installer signature root checks again on its own copy.
    QString teamId;
    // Who the package's folder must belong to: the person running the app.
    QString personUid = currentUid();
};

// The messages the install command fails with when what it finds is not the package that was
// checked; nothing is installed then.
QString packageChangedMessage();
QString packageNotAFileMessage();
QString packageSizeChangedMessage();
QString packageSignatureMessage();
QString packageFolderMessage();

// As root, from an empty environment: enters the package's folder without following a link
// (`cd -P`) and goes on only when it is the folder named (so `path` must be free of links) and the
// person's, writable by no one else; moves the package from there into a fresh folder that only
// root can write (the entry itself, so a symlink, FIFO or device planted there is never opened), refuses
// anything but a regular file of the expected size, copies it, checks that the copy's SHA-256 is the
// checked one and that pkgutil still finds the team's installer signature on it, installs that copy
// only, and removes the folder whatever happened, a hang-up or termination included.
QString buildInstallCommand(const PackageToInstall& package, const InstallTools& tools);

// What root sets so that the Mac stays awake on its power adapter: never sleep, and where the model
// supports it, start again after a power cut. Display sleep stays as the person has it.
struct KeepAwakeCommand {
    QString pmset = QStringLiteral("/usr/bin/pmset");
    bool autorestart = false;

    bool operator==(const KeepAwakeCommand&) const = default;
};

// As root, from an empty environment: `pmset -c sleep 0`, then `pmset -a autorestart 1` when asked.
QString buildKeepAwakeCommand(const KeepAwakeCommand& command);
// The install command, then, only if it succeeded, the keep-awake one; the install's outcome is the
// line's: a Mac that stays as it was is read back and shown, never a failed install.
QString withKeepAwake(const QString& installCommand, const KeepAwakeCommand& command);

// Whether `folder` may hold files that root reads: a folder (not a link to one) that this user owns
// and no one else can write. Why not, when it may not.
std::optional<QString> unsafeParentReason(const QString& folder);

// The app's own folder for such files, used when the preferred one fails the check.
QString appPrivateFolder();

// A fresh folder that only this user can use (mode 700), named after its kind and this process, made
// in `parent` when the parent passes the check and otherwise in `fallback` (the app's own private
// folder when empty). It is removed with the files in it when this goes, or when the app quits
// (removeLiveWorkFolders) while a step still holds it.
class PrivateFolder
{
public:
    // Throws a ForeignFailure that names the folder when none can be made.
    static std::unique_ptr<PrivateFolder> create(const QString& parent, const QString& kind,
                                                 const QString& fallback = QString());
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const QString& path() const { return m_path; }

private:
    explicit PrivateFolder(QString path) : m_path(std::move(path)) {}
    QString m_path;
};

// Removes the private folders that this process still holds (at quit: a step's frame may never end).
void removeLiveWorkFolders();
// Removes the private folders in `parents` that a run of this app left behind when it ended
// abruptly: ours by owner and name, made by a process that is gone.
void removeStaleWorkFolders(const QStringList& parents);
// The folders where private folders are made: the system's temporary one and the app's own.
QStringList workFolderParents();

// `up`'s arguments after the command's name: the key is read from its file, never given inline,
// and the wait for the running state is bounded (a control server that has yet to approve the
// computer would keep it waiting for ever).
QStringList upArguments(const QString& loginServer, const QString& keyFilePath, const QString& routes,
                        const QString& hostname, std::chrono::seconds timeout);

struct ConnectCommand {
    // Resolved: no link leads to it.
    QString program;
    // `up`'s arguments (upArguments), with the person's key file.
    QStringList upArguments;
    // The person's key file, in a folder whose path holds no link; root reads its own copy.
    QString keyFile;
    // Who besides root may own the program and its folders; root itself, outside tests.
    QString ownerUid = QStringLiteral("0");
    // Who the key's folder must belong to: the person running the app.
    QString personUid = currentUid();
    // mktemp's template for root's folder for the key, in a folder where no one can move another's
    // entries (the sticky /tmp).
    QString folderTemplate = QStringLiteral("/tmp/quorvane-connect.XXXXXXXX");
};

// The message the connect command fails with when a folder above the program, or the program,
// could be changed by someone other than root.
QString programNotTrustedMessage();
// The message it fails with when the key's folder or file is not what the app made.
QString keyNotTrustedMessage();

// The most a key's file may hold; the keys are some 60 characters.
inline constexpr int maxKeyFileBytes = 1024;

// As root: checks that the program and every folder above it are root's (or the owner's) and
// writable by no one else; moves the key's file from the person's folder into a fresh folder of
// root's (entering the folder as the install command does; a plain file of at most
// maxKeyFileBytes, never a link), so the client reads root's copy; then logs the client out and
// brings it up again, each run from a clean environment that makes the app's binary the
// command-line program. Root's folder goes whatever happens, a hang-up or termination included.
QString buildConnectCommand(const ConnectCommand& command);

// The auth key in a new file that only this user can read, in a new folder of our own; both are
// removed when this goes, however the step that used it ended.
class AuthKeyFile
{
public:
    // Throws a ForeignFailure that names the folder when the file cannot be made. The folder is made
    // in `parentFolder` when it passes the check, else in `fallback` (see PrivateFolder).
    static std::unique_ptr<AuthKeyFile> create(const QString& parentFolder, const QString& key,
                                               const QString& fallback = QString());
    ~AuthKeyFile();
    AuthKeyFile(const AuthKeyFile&) = delete;
    AuthKeyFile& operator=(const AuthKeyFile&) = delete;

    const QString& path() const { return m_path; }

private:
    AuthKeyFile(std::unique_ptr<PrivateFolder> folder, QString path);

    std::unique_ptr<PrivateFolder> m_folder;
    QString m_path;
};

// Runs the command line with administrator rights over the host channel and gives its output. A
// channel error fails with "{step} failed: {message}", of the kind given (a dismissed password dialog
// is passwordCancelled).
QCoro::Task<QString> runElevatedMacOS(HostCall hostCall, QString channel, QString command, QString step, QString prompt,
                                      FailureKind failing = FailureKind::unknown);

} // namespace detail

} // namespace quorvane
