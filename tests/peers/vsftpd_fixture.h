#pragma once

// A real vsftpd on a loopback address, with its own configuration and served folder in a
// temporary directory and a real USER/PASS login.
//
// The login is a PAM "virtual user": pam_userdb checks the name and password against a small
// Berkeley DB file in the temporary directory and vsftpd maps the session to its guest user, so
// no system account is created. PAM only reads services from /etc/pam.d, so the fixture writes
// one service file there for its lifetime. vsftpd switches users per session and therefore has to
// run as root; elsewhere start() says why it cannot run, and lacksRootOrPackages() tells a machine
// that cannot run it (a skip) from a fixture that broke (a failure).

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace ftptest {

// Writes name -> password into "<base>.db", the format pam_userdb reads. Empty on success;
// otherwise why not. The lab (scripts/lab) uses it too.
QString writeUserDatabase(const QString& base, const QByteArray& user, const QByteArray& password);

class VsftpdFixture
{
    Q_DISABLE_COPY_MOVE(VsftpdFixture)

public:
    explicit VsftpdFixture(QString address = QStringLiteral("127.0.0.21"));
    ~VsftpdFixture();

    // Serves the folders and empty files (paths relative to the login folder) and starts vsftpd.
    // Empty once it accepts connections; otherwise why it cannot run here.
    QString start(const QStringList& folders, const QStringList& files = {});
    // After start() failed: true when the reason is no root or something not installed.
    bool lacksRootOrPackages() const { return m_lacksRootOrPackages; }

    QString host() const { return m_address; }
    int port() const { return m_port; }
    static QString user() { return QStringLiteral("pbx"); }
    // Spaces at both ends: the clients must send the password exactly as typed.
    static QString password() { return QStringLiteral(" pa ss "); }

    int failedLogins() const { return countInLog("FAIL LOGIN"); }
    int successfulLogins() const { return countInLog("OK LOGIN"); }
    QString log() const;

private:
    QString prepare(const QStringList& folders, const QStringList& files);
    bool isListening() const;
    int countInLog(const char* marker) const;

    QString m_address;
    int m_port = 0;
    QTemporaryDir m_dir;
    QString m_pamService;
    QProcess m_process;
    bool m_lacksRootOrPackages = false;
};

} // namespace ftptest
