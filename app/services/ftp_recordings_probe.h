#pragma once

#include "app/services/ftp_login_test.h"

#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>

namespace quorvane {

// The probe's diagnostic lines, at debug level, which is off unless a logging rule enables it.
Q_DECLARE_LOGGING_CATEGORY(lcFtpProbe)

struct AutoRecordsProbeResult {
    // Folder names joined with "/", no leading or trailing slash.
    std::optional<QString> path;
    // Directory entries in that folder, one per day of recordings.
    int dayCount = 0;
    // "S" or "P": the model family of the folder that was found.
    std::optional<QString> model;

    static const AutoRecordsProbeResult notFound;

    friend bool operator==(const AutoRecordsProbeResult&, const AutoRecordsProbeResult&) = default;
};

// Tries the known recordings folders in order, each over a new connection and login, and counts
// the day folders of the first one it can enter. Never fails: any failure moves on to the next
// folder, and with none left the result is notFound. Diagnostic lines go to lcFtpProbe in debug
// builds only.
QCoro::Task<AutoRecordsProbeResult> probeAutoRecordsFolder(QString host, int port, QString user, QString password,
                                                           FtpOptions options = {});

namespace detail {

struct AutoRecordsCandidate {
    QString model;
    QStringList segments;

    QString path() const { return segments.join(u'/'); }
};

// In the order in which they are tried.
const QList<AutoRecordsCandidate>& autoRecordsCandidates();

// Whether a line of a LIST answer names a directory: Unix "d" permissions or DOS "<DIR>".
bool isDirectoryListLine(const QString& line);

struct PasvReply {
    // The four address numbers joined with "." as written.
    QString address;
    // Fifth number times 256 plus the sixth; -1 when the numbers are too long to add up.
    qint64 port = -1;
};

// The first "(h1,h2,h3,h4,p1,p2)" in a PASV reply, or nothing.
std::optional<PasvReply> parsePasvReply(const QString& reply);

} // namespace detail

} // namespace quorvane
