#pragma once

// What a support person gets when a step fails: plain-text lines that go to the clipboard ("Copy
// details") and to the support log. A report holds only the texts it is given in its fields, and its
// lines leave it only through the redaction of the secrets known at that point.

#include <QDateTime>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <initializer_list>

namespace quorvane {

// Why the support log could not be written, at debug level (off unless a logging rule enables it).
Q_DECLARE_LOGGING_CATEGORY(lcSupport)

enum class SupportStep { search, ftpTest, backendCall, install };

// "search", "FTP test", "backend call", "install".
QString toString(SupportStep step);

// Values that must never be shown: the FTP password, e-mail codes, action tokens, VPN auth keys.
class SupportSecrets
{
public:
    SupportSecrets() = default;
    SupportSecrets(std::initializer_list<QString> values);

    // An empty value hides nothing.
    SupportSecrets& add(const QString& secret);

    // The text with "[hidden]" in place of: every known value (ignoring case; also JSON-escaped,
    // wholly or partly percent-encoded, form-encoded, in NFC or NFD, or read as Latin-1), a prefix of
    // 8 or more of its characters where a producer cut it short (before "...", "…", a quote or the
    // end), the argument of an FTP PASS command, the value of a key named like a secret (password,
    // code, token, authkey, key...) in JSON-like, name=value or "name: value" text, an
    // Authorization field, and any VPN auth key ("tskey-..."). A value shorter than 4 characters is
    // hidden only where it stands whole between spaces or quotes, with its case, never inside the
    // report's own words or an address.
    QString redact(const QString& text) const;

private:
    // Patterns, longest value first: a secret inside another must not leave the rest behind.
    QList<std::pair<qsizetype, QString>> m_patterns;
};

// The place of a hidden value.
inline constexpr QLatin1StringView hiddenValue{"[hidden]"};

// The program's version and the system it runs on, as a report writes them.
QString applicationVersion();
QString systemDescription();

struct SupportReport {
    SupportStep step = SupportStep::search;
    // Written in ISO 8601 with the offset from UTC.
    QDateTime time = QDateTime::currentDateTime();
    // From what the person saw to its deepest cause.
    QStringList errors;
    // What the other side said: status lines, the FTP server's reply, the tool's output.
    QStringList answers;
    QString appVersion = applicationVersion();
    QString system = systemDescription();

    // The report as plain-text lines, every one passed through `secrets`. Control characters become
    // U+FFFD, and each error or answer is cut at maxEntryChars (after redaction, so no piece of a
    // hidden value is left at the cut).
    QStringList lines(const SupportSecrets& secrets) const;

    static constexpr qsizetype maxEntryChars = 8000;
};

// Appends reports to Quorvane.log in one folder. The file is created 0600 and never followed
// through a link; when an entry would take it past maxBytes it becomes Quorvane.log.1 (the older
// ones move up to .keep, the oldest is removed) and the entry starts a new file. One small
// write per entry, so the event loop hardly notices.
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
    // The lines and an empty line after them. False when nothing could be written; why goes to lcSupport.
    bool append(const QStringList& lines) const;

private:
    void rotate() const;

    QString m_folder;
    qint64 m_maxBytes;
    int m_keep;
};

// Renders the report through `secrets`, appends it to the support log in `logFolder` (nowhere when
// that is empty) and returns its lines for "Copy details".
QStringList recordFailure(const QString& logFolder, const SupportReport& report, const SupportSecrets& secrets);

} // namespace quorvane
