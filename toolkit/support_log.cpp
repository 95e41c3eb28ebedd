#include "toolkit/support_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace toolkit {

Q_LOGGING_CATEGORY(lcSupportLog, "quorvane.support", QtWarningMsg)

namespace {

// A plain file of this user with no other name.
bool isOwnSingleFile(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid();
}

} // namespace

SupportLog::SupportLog(QString folder, qint64 maxBytes, int keep)
    : m_folder(std::move(folder)), m_maxBytes(maxBytes), m_keep(std::max(keep, 0))
{
}

QString SupportLog::defaultFolder()
{
#ifdef Q_OS_MACOS
    return QDir::homePath() + QStringLiteral("/Library/Logs/Quorvane");
#else
    // Logs are state in the XDG layout; a relative value is to be ignored.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/quorvane/logs");
#endif
}

QString SupportLog::filePath() const
{
    return m_folder + u'/' + fileName();
}

bool SupportLog::folderIsSafe() const
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(m_folder).constData(), &info) != 0) {
        qCDebug(lcSupportLog) << "cannot read" << m_folder << std::strerror(errno);
        return false;
    }
    // Not a link to elsewhere, and no one else can swap the file under us.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        qCDebug(lcSupportLog) << "not a private folder of this user:" << m_folder;
        return false;
    }
    return true;
}

void SupportLog::rotate() const
{
    const QString base = filePath();
    const auto numbered = [&base](int n) { return QFile::encodeName(base + u'.' + QString::number(n)); };
    if (m_keep == 0) {
        ::unlink(QFile::encodeName(base).constData());
        return;
    }
    ::unlink(numbered(m_keep).constData());
    for (int n = m_keep - 1; n >= 1; --n)
        ::rename(numbered(n).constData(), numbered(n + 1).constData());
    ::rename(QFile::encodeName(base).constData(), numbered(1).constData());
}

bool SupportLog::append(const QStringList& lines) const
{
    if (m_folder.isEmpty())
        return false;
    if (!QFileInfo::exists(m_folder)) {
        QDir().mkpath(QFileInfo(m_folder).absolutePath());
        // Only this user reads what support may ask for.
        if (!QDir().mkdir(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
            qCDebug(lcSupportLog) << "cannot create" << m_folder;
            return false;
        }
    }
    if (!folderIsSafe())
        return false;
    const QByteArray bytes = (lines.join(u'\n') + QStringLiteral("\n\n")).toUtf8();
    const QByteArray path = QFile::encodeName(filePath());
    struct stat info = {};
    if (::lstat(path.constData(), &info) == 0) {
        // Left as it is: neither written, nor moved aside, nor changed in mode.
        if (!isOwnSingleFile(info)) {
            qCDebug(lcSupportLog) << "not a plain file of this user with one name:" << filePath();
            return false;
        }
        if (info.st_size > 0 && info.st_size + bytes.size() > m_maxBytes)
            rotate();
    }

    // Never through a link; never waiting on a FIFO planted in its place.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        qCDebug(lcSupportLog) << "cannot open" << filePath() << std::strerror(errno);
        return false;
    }
    // Checked again on what was opened: a link made between the look and the open counts too.
    bool ok = ::fstat(fd, &info) == 0 && isOwnSingleFile(info);
    // A file left readable by others is closed to them before anything more goes in.
    if (ok && (info.st_mode & 0777) != 0600)
        ok = ::fchmod(fd, 0600) == 0;
    qsizetype written = 0;
    while (ok && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        written += ok ? n : 0;
    }
    if (!ok)
        qCDebug(lcSupportLog) << "cannot write" << filePath() << std::strerror(errno);
    ::close(fd);
    return ok;
}

} // namespace toolkit
