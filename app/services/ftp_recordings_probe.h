#pragma once

#include "app/services/ftp_login_test.h"

#include <QByteArrayView>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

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
// folder, and with none left, or when the probe's time limit has passed, the result is notFound.
// Diagnostic lines go to lcFtpProbe in debug builds only.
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

// Counts the directory lines of a listing as its bytes arrive, as isDirectoryListLine judges each
// line split at LF, without keeping the listing: of each line only its first maxLineBytes are kept
// (a longer line is judged on them, and on "<DIR>" anywhere in it).
class DirectoryLineCounter
{
public:
    explicit DirectoryLineCounter(qsizetype maxLineBytes = 4096) : m_maxLineBytes(maxLineBytes) {}

    void feed(QByteArrayView bytes);
    // The count, with a last line that has no LF.
    int finish();

private:
    void addToLine(QByteArrayView bytes);
    void endLine();

    const qsizetype m_maxLineBytes;
    std::string m_head;  // the start of the current line
    std::string m_carry; // the last bytes past the head, for a "<DIR>" split between reads
    bool m_dirMarker = false;
    int m_count = 0;
};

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
