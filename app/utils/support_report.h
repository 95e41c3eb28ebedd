#pragma once

// What a support person gets when a step fails: plain-text lines that go to the clipboard ("Copy
// details") and to the support log. A report holds only the texts it is given in its fields, and its
// lines leave it only through the redaction of the secrets known at that point.

#include "toolkit/support_log.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <initializer_list>

namespace quorvane {

// The log file itself lives in the toolkit, so the program can append to it when App cannot load.
using toolkit::SupportLog;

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

// Renders the report through `secrets`, appends it to the support log in `logFolder` (nowhere when
// that is empty) and returns its lines for "Copy details".
QStringList recordFailure(const QString& logFolder, const SupportReport& report, const SupportSecrets& secrets);

} // namespace quorvane
