#pragma once

// The support log's file: where it lives, how it is opened and how it rotates. Shared by App, which
// appends failure reports, and the program, which appends the one line it has when App cannot load.

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

namespace toolkit {

// Why the support log could not be written, at debug level (off unless a logging rule enables it).
Q_DECLARE_LOGGING_CATEGORY(lcSupportLog)

// Appends entries to Quorvane.log in one folder. The file is created 0600 and never followed
// through a link; when an entry would take it past maxBytes it becomes Quorvane.log.1 (the older
// ones move up to .keep, the oldest is removed) and the entry starts a new file. One small write per
// entry, so the event loop hardly notices. Nothing is written (and nothing moved) unless the folder
// is a real folder of this user that no one else may write to, and the file, if there is one, is a
// plain file of this user with no other name: a hard link planted under the log's name would
// otherwise take the report into a file someone else chose.
class SupportLog
{
public:
    static constexpr qint64 defaultMaxBytes = 1 << 20;
    static constexpr int defaultKeep = 3;

    explicit SupportLog(QString folder, qint64 maxBytes = defaultMaxBytes, int keep = defaultKeep);

    // The platform's log folder: ~/Library/Logs/Quorvane on macOS; $XDG_STATE_HOME/quorvane/logs
    // elsewhere (~/.local/state/quorvane/logs when the variable is unset or not absolute).
    static QString defaultFolder();
    static QString fileName() { return QStringLiteral("Quorvane.log"); }

    QString filePath() const;
    // The lines and an empty line after them. False when nothing could be written; why goes to lcSupportLog.
    bool append(const QStringList& lines) const;

private:
    bool folderIsSafe() const;
    void rotate() const;

    QString m_folder;
    qint64 m_maxBytes;
    int m_keep;
};

} // namespace toolkit
