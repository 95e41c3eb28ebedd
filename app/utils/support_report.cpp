#include "app/utils/support_report.h"

#include "build_settings.h"

#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>

#include <algorithm>

namespace quorvane {

namespace {

// A JSON encoder may escape only what it must, or also "/" and everything past ASCII.
QString jsonEscaped(const QString& value, bool escapeAll)
{
    QString out;
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\')
            out += QLatin1Char('\\') + c;
        else if (u == u'/' && escapeAll)
            out += QStringLiteral("\\/");
        else if (u < 0x20 || (escapeAll && u > 0x7E))
            out += QStringLiteral("\\u%1").arg(uint(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// A lone surrogate makes the whole text invalid to the regular expressions, which then find
// nothing at all: it becomes U+FFFD first.
QString wellFormed(const QString& text)
{
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        if (out.at(i).isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate())
            ++i;
        else if (out.at(i).isSurrogate())
            out[i] = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

bool isSecretName(const QString& name)
{
    QString n = name.toLower();
    n.remove(u'_');
    n.remove(u'-');
    static const char* const anywhere[] = {"password", "passwd", "passphrase", "secret", "token", "authkey", "apikey"};
    for (const char* fragment : anywhere)
        if (n.contains(QLatin1String(fragment)))
            return true;
    if (n == u"pass" || n == u"pwd" || n == u"pin" || n == u"otp" || n.endsWith(u"key"))
        return true;
    // Status and exit codes are what support needs; any other code may be the one that was mailed.
    static const char* const plainCodes[] = {"statuscode", "exitcode",     "errorcode",
                                             "httpcode",   "responsecode", "returncode"};
    if (!n.endsWith(u"code"))
        return false;
    return std::none_of(std::begin(plainCodes), std::end(plainCodes),
                        [&n](const char* plain) { return n.endsWith(QLatin1String(plain)); });
}

// The value that starts at `from`: a quoted string (also one whose quotes are escaped, as in JSON
// inside a JSON string) to its closing quote or the end of the text, else a bare word.
struct ValueSpan {
    qsizetype end;
    QString quote;
    bool closed;
};

ValueSpan valueAt(const QString& text, qsizetype from, QStringView stops)
{
    if (QStringView(text).mid(from).startsWith(u"\\\"")) {
        const qsizetype close = text.indexOf(QStringLiteral("\\\""), from + 2);
        return {close < 0 ? text.size() : close + 2, QStringLiteral("\\\""), close >= 0};
    }
    if (from < text.size() && text.at(from) == u'"') {
        for (qsizetype i = from + 1; i < text.size(); ++i) {
            if (text.at(i) == u'\\')
                ++i;
            else if (text.at(i) == u'"')
                return {i + 1, QStringLiteral("\""), true};
        }
        return {text.size(), QStringLiteral("\""), false};
    }
    qsizetype i = from;
    while (i < text.size() && !text.at(i).isSpace() && !stops.contains(text.at(i)))
        ++i;
    return {i, QString(), false};
}

// Replaces the value after every key that matches `key` (its name in capture 1) and is named like a
// secret. Quotes stay, so the text still reads as what it was.
QString hideNamedValues(const QString& text, const QRegularExpression& key, QStringView stops)
{
    QString out;
    qsizetype copied = 0;
    qsizetype at = 0;
    while (true) {
        const QRegularExpressionMatch m = key.match(text, at);
        if (!m.hasMatch())
            break;
        at = m.capturedEnd();
        if (!isSecretName(m.captured(1)))
            continue;
        const ValueSpan value = valueAt(text, at, stops);
        if (value.end == at)
            continue;
        out += QStringView(text).mid(copied, at - copied);
        out += value.quote + hiddenValue + (value.closed ? value.quote : QString());
        copied = at = value.end;
    }
    if (copied == 0)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

QString cleanLine(QStringView line)
{
    QString out;
    out.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        const char16_t u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < line.size() && line.at(i + 1).isLowSurrogate()) {
            out += c;
            out += line.at(++i);
            continue;
        }
        // Controls, lone surrogates, line separators and the direction overrides that make a log
        // line read as something it is not.
        const bool bad = u == u'\t' ? false
                                    : c.category() == QChar::Other_Control || c.isSurrogate() || u == 0x2028 ||
                                          u == 0x2029 || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
        out += bad ? QChar(QChar::ReplacementCharacter) : (u == u'\t' ? QChar(u' ') : c);
    }
    return out;
}

} // namespace

QString toString(SupportStep step)
{
    switch (step) {
    case SupportStep::search:
        return QStringLiteral("search");
    case SupportStep::ftpTest:
        return QStringLiteral("FTP test");
    case SupportStep::backendCall:
        return QStringLiteral("backend call");
    case SupportStep::install:
        return QStringLiteral("install");
    }
    return QString::number(int(step));
}

SupportSecrets::SupportSecrets(std::initializer_list<QString> values)
{
    for (const QString& value : values)
        add(value);
}

SupportSecrets& SupportSecrets::add(const QString& secret)
{
    if (secret.isEmpty())
        return *this;
    const QString value = wellFormed(secret);
    for (const QString& form : {value, jsonEscaped(value, false), jsonEscaped(value, true),
                                QString::fromLatin1(QUrl::toPercentEncoding(value))}) {
        if (!m_values.contains(form))
            m_values.append(form);
    }
    // Longest first: a secret inside another must not leave the rest of that one behind.
    std::stable_sort(m_values.begin(), m_values.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return *this;
}

QString SupportSecrets::redact(const QString& text) const
{
    QString out = wellFormed(text);
    if (!m_values.isEmpty()) {
        // One pass over the text: a mark put in is never searched again.
        QStringList alternatives;
        for (const QString& value : m_values)
            alternatives << QRegularExpression::escape(value);
        const QRegularExpression known(alternatives.join(u'|'), QRegularExpression::CaseInsensitiveOption);
        out.replace(known, hiddenValue);
    }
    // "key": value in JSON (its quotes may be escaped when it sits inside a JSON string).
    static const QRegularExpression jsonKey(QStringLiteral(R"re(\\?"([A-Za-z0-9_-]{1,64})\\?"\s*:\s*)re"));
    out = hideNamedValues(out, jsonKey, u",}]");
    // name=value on a command line or in a query.
    static const QRegularExpression assignment(
        QStringLiteral(R"re((?<![A-Za-z0-9_])([A-Za-z][A-Za-z0-9_-]{0,63})=)re"));
    out = hideNamedValues(out, assignment, u"&'\",;");
    static const QRegularExpression passCommand(QStringLiteral(R"re(\bPASS[ \t]+[^\r\n]*)re"));
    out.replace(passCommand, QStringLiteral("PASS ") + hiddenValue);
    static const QRegularExpression vpnKey(QStringLiteral(R"re(\btskey-[A-Za-z0-9_-]+)re"),
                                           QRegularExpression::CaseInsensitiveOption);
    out.replace(vpnKey, hiddenValue);
    return out;
}

QString applicationVersion()
{
    return QString::fromUtf8(build::version);
}

QString systemDescription()
{
    return QSysInfo::prettyProductName() + QStringLiteral("; kernel ") + QSysInfo::kernelType() + u' ' +
           QSysInfo::kernelVersion() + QStringLiteral("; ") + QSysInfo::currentCpuArchitecture();
}

QStringList SupportReport::lines(const SupportSecrets& secrets) const
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList out;
    const auto field = [&](const QString& name, const QString& value) {
        out << cleanLine(secrets.redact(name + QStringLiteral(": ") + value).split(lineBreak).join(u' '));
    };
    const auto section = [&](const QString& title, const QStringList& entries) {
        if (entries.isEmpty())
            return;
        out << title + u':';
        for (const QString& entry : entries) {
            QString text = secrets.redact(entry);
            if (text.size() > maxEntryChars) {
                qsizetype cut = maxEntryChars;
                if (text.at(cut - 1).isHighSurrogate())
                    --cut;
                text = text.left(cut) + QStringLiteral(" ... (%1 more characters)").arg(text.size() - cut);
            }
            const QStringList parts = text.trimmed().split(lineBreak);
            for (qsizetype i = 0; i < parts.size(); ++i)
                out << (i == 0 ? QStringLiteral("  - ") : QStringLiteral("    ")) + cleanLine(parts.at(i));
        }
    };

    out << QStringLiteral("Quorvane support report");
    field(QStringLiteral("Version"), appVersion);
    field(QStringLiteral("System"), system);
    field(QStringLiteral("Step"), toString(step));
    field(QStringLiteral("Time"), time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODate));
    section(QStringLiteral("Error"), errors);
    section(QStringLiteral("Answers"), answers);
    return out;
}

QStringList recordFailure(const QString& logFolder, const SupportReport& report, const SupportSecrets& secrets)
{
    const QStringList lines = report.lines(secrets);
    if (!logFolder.isEmpty())
        SupportLog(logFolder).append(lines);
    return lines;
}

} // namespace quorvane
