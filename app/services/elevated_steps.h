#pragma once

// The two steps that run with administrator rights, as command lines for the host's elevated shell:
// quoting, the commands themselves, and the auth key's file. Every value in a command line is quoted
// whole, and no secret is ever part of one.

#include "toolkit/channel/method_codec.h"

#include <QCborValue>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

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

// What the install command runs as root, besides the package's own path.
struct InstallTools {
    // mktemp's template for the root-owned folder the package is copied into; its parent must be a
    // folder where no one can move another's entries (the sticky /tmp).
    QString folderTemplate = QStringLiteral("/tmp/quorvane-install.XXXXXXXX");
    // Prints the SHA-256 of its standard input first on its line.
    QStringList hashTool = defaultHashTool();
    QString installer = QStringLiteral("installer");

    static QStringList defaultHashTool();
};

// The message the install command fails with when the copy is not the package that was checked.
QString packageChangedMessage();

// As root: copies the package into a fresh folder that only root can write, checks that the copy's
// SHA-256 is `sha256`, installs that copy only, and removes the folder whatever happened. A package
// swapped after its checks is never installed.
QString buildInstallCommand(const QString& packagePath, const QString& sha256, const InstallTools& tools);

// `up`'s arguments after the command's name: the key is read from its file, never given inline,
// and the wait for the running state is bounded (a control server that has yet to approve the
// computer would keep it waiting for ever).
QStringList upArguments(const QString& loginServer, const QString& keyFilePath, const QString& routes,
                        const QString& hostname, std::chrono::seconds timeout);

struct ConnectCommand {
    // Resolved: no link leads to it.
    QString program;
    // `up`'s arguments (upArguments).
    QStringList upArguments;
    // Who besides root may own the program and its folders; root itself, outside tests.
    QString ownerUid = QStringLiteral("0");
};

// The message the connect command fails with when a folder above the program, or the program,
// could be changed by someone other than root.
QString programNotTrustedMessage();

// As root: checks that the program and every folder above it are root's (or the owner's) and
// writable by no one else, then logs the client out and brings it up again, each run from a clean
// environment that makes the app's binary the command-line program.
QString buildConnectCommand(const ConnectCommand& command);

// The auth key in a new file that only this user can read, in a new folder of our own; both are
// removed when this goes, however the step that used it ended.
class AuthKeyFile
{
public:
    // Throws a ForeignFailure that names the folder when the file cannot be made.
    static std::unique_ptr<AuthKeyFile> create(const QString& parentFolder, const QString& key);
    ~AuthKeyFile();
    AuthKeyFile(const AuthKeyFile&) = delete;
    AuthKeyFile& operator=(const AuthKeyFile&) = delete;

    const QString& path() const { return m_path; }

private:
    AuthKeyFile(QString folder, QString path) : m_folder(std::move(folder)), m_path(std::move(path)) {}

    QString m_folder;
    QString m_path;
};

// Runs the command line with administrator rights over the host channel and gives its output. A
// channel error fails with "{step} failed: {message}".
QCoro::Task<QString> runElevatedMacOS(HostCall hostCall, QString channel, QString command, QString step,
                                      QString prompt);

} // namespace detail

} // namespace quorvane
