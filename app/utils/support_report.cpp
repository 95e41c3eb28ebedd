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
    static const char* const anywhere[] = {"password", "passwd",  "passphrase",   "secret",
                                           "token",    "authkey", "authorization", "apikey"};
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

ValueSpan valueAt(const QString& text, qsizetype from, QStringView stops, bool spacesInside)
{
    if (QStringView(text).mid(from).startsWith(u"\\\"")) {
        const qsizetype close = text.indexOf(QStringLiteral("\\\""), from + 2);
        return {close < 0 ? text.size() : close + 2, QStringLiteral("\\\""), close >= 0};
    }
    if (from < text.size() && (text.at(from) == u'"' || text.at(from) == u'\'')) {
        const QChar quote = text.at(from);
        for (qsizetype i = from + 1; i < text.size(); ++i) {
            if (text.at(i) == u'\\')
                ++i;
            else if (text.at(i) == quote)
                return {i + 1, QString(quote), true};
        }
        return {text.size(), QString(quote), false};
    }
    qsizetype i = from;
    while (i < text.size() && (spacesInside || !text.at(i).isSpace()) && !stops.contains(text.at(i)))
        ++i;
    return {i, QString(), false};
}

// Replaces the value after every key that matches `key` (its name in capture 1) and is named like a
// secret. Quotes stay, so the text still reads as what it was.
QString hideNamedValues(const QString& text, const QRegularExpression& key, QStringView stops,
                        bool spacesInside = false)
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
        const ValueSpan value = valueAt(text, at, stops, spacesInside);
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

namespace {

// Characters that show nothing and that a producer (or someone copying a text) may have put inside a
// value: soft hyphen, zero-width space and joiners, word joiner, byte order mark.
const QString invisibles = QStringLiteral("(?:\\x{00AD}|\\x{200B}|\\x{200C}|\\x{200D}|\\x{2060}|\\x{FEFF})*");

// Each character as itself, percent-encoded once or twice (either hex case), as a JSON escape
// (\uXXXX, or \/ \" \\ for those three), or a space as "+": every mix of encoded and plain
// characters that a URL, a form or a JSON string may hold, with invisible characters anywhere inside.
QString encodedPattern(const QString& value)
{
    QStringList characters;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const qsizetype length = value.at(i).isHighSurrogate() && i + 1 < value.size() ? 2 : 1;
        const QString character = value.mid(i, length);
        i += length - 1;
        // The match ignores case, so the encodings of both cases stand for the character too.
        QStringList encodings;
        for (const QString& variant : {character, character.toUpper(), character.toLower()}) {
            QString once;
            QString twice;
            for (const char byte : variant.toUtf8()) {
                once += QStringLiteral("%%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0'));
                twice += QStringLiteral("%25%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0'));
            }
            QString escaped;
            for (const QChar unit : variant)
                escaped += QStringLiteral("\\\\u%1").arg(uint(unit.unicode()), 4, 16, QLatin1Char('0'));
            for (const QString& encoded : {once, twice, escaped})
                if (!encodings.contains(encoded))
                    encodings << encoded;
        }
        QString alternatives =
            QStringLiteral("(?:") + QRegularExpression::escape(character) + u'|' + encodings.join(u'|');
        if (character == u" ")
            alternatives += QStringLiteral("|\\+");
        if (character == u"/" || character == u"\"" || character == u"\\")
            alternatives += QStringLiteral("|\\\\") + QRegularExpression::escape(character);
        characters << alternatives + u')';
    }
    return characters.join(invisibles);
}

} // namespace

SupportSecrets& SupportSecrets::add(const QString& secret)
{
    if (secret.isEmpty())
        return *this;
    const QString value = wellFormed(secret);
    QStringList forms;
    for (const QString& form :
         {value, value.normalized(QString::NormalizationForm_C), value.normalized(QString::NormalizationForm_D),
          QString::fromLatin1(value.toUtf8()), jsonEscaped(value, false), jsonEscaped(value, true)}) {
        if (!forms.contains(form))
            forms << form;
    }
    const auto addPattern = [this](qsizetype length, const QString& pattern) {
        const std::pair<qsizetype, QString> entry{length, pattern};
        if (!m_patterns.contains(entry))
            m_patterns.append(entry);
    };
    for (const QString& form : std::as_const(forms)) {
        if (value.size() < 4) {
            // Short: whole, with its case, between spaces or quotes only ("ftp" in "FTP test" or
            // "21" in an address is not the password).
            addPattern(form.size(), QStringLiteral(R"re((?-i:(?<![^\s"'=])%1(?![^\s"',;.)\]])))re")
                                        .arg(QRegularExpression::escape(form)));
        } else {
            addPattern(form.size(), encodedPattern(form));
        }
    }
    // A producer that cuts a text short may have cut the secret with it: 8 characters or more of
    // it, wherever they stand (other text may follow the cut), as nested optional groups (the
    // longest that fits).
    if (value.size() > 8) {
        const qsizetype longest = std::min<qsizetype>(value.size() - 1, 200);
        QStringList first;
        for (qsizetype i = 0; i < 8; ++i)
            first << QRegularExpression::escape(value.mid(i, 1));
        QString prefix = first.join(invisibles);
        QString tail;
        for (qsizetype i = 8; i < longest; ++i) {
            prefix += QStringLiteral("(?:") + invisibles + QRegularExpression::escape(value.mid(i, 1));
            tail += QStringLiteral(")?");
        }
        addPattern(8, prefix + tail);
    }
    std::stable_sort(m_patterns.begin(), m_patterns.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    return *this;
}

QString SupportSecrets::redact(const QString& text) const
{
    QString out = wellFormed(text);
    if (!m_patterns.isEmpty()) {
        // One pass over the text: a mark put in is never searched again.
        QStringList alternatives;
        for (const auto& [length, pattern] : m_patterns)
            alternatives << pattern;
        const QRegularExpression known(alternatives.join(u'|'), QRegularExpression::CaseInsensitiveOption);
        if (known.isValid()) {
            out.replace(known, hiddenValue);
        } else {
            // Too large for one expression (many long secrets): one at a time, longest first.
            for (const QString& pattern : std::as_const(alternatives))
                out.replace(QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption), hiddenValue);
        }
    }
    // An Authorization field holds its scheme and the credentials after it.
    static const QRegularExpression authorization(
        QStringLiteral(R"re(\b((?:Proxy-)?Authorization)[ \t]*[:=][ \t]*[^\r\n",}]*)re"),
        QRegularExpression::CaseInsensitiveOption);
    out.replace(authorization, QStringLiteral("\\1: ") + hiddenValue);
    // "key": value in JSON (its quotes may be escaped when it sits inside a JSON string), or 'key':
    // value as Python and JavaScript print it.
    static const QRegularExpression jsonKey(QStringLiteral(R"re((?:\\?"|')([A-Za-z0-9_-]{1,64})(?:\\?"|')\s*:\s*)re"));
    out = hideNamedValues(out, jsonKey, u",}]");
    // <name>value</name> in XML and property lists.
    static const QRegularExpression element(QStringLiteral(R"re(<([A-Za-z][A-Za-z0-9_-]{0,63})>)re"));
    out = hideNamedValues(out, element, u"<", true);
    // name=value on a command line or in a query, or name = value in a configuration file.
    static const QRegularExpression assignment(
        QStringLiteral(R"re((?<![A-Za-z0-9_])([A-Za-z][A-Za-z0-9_-]{0,63})[ \t]*=[ \t]*)re"));
    out = hideNamedValues(out, assignment, u"&'\",;");
    // name: value, as in a header or a log line.
    static const QRegularExpression colon(
        QStringLiteral(R"re((?<![A-Za-z0-9_"\\])([A-Za-z][A-Za-z0-9_-]{0,63})[ \t]*:[ \t]+)re"));
    out = hideNamedValues(out, colon, u"&'\",;");
    // The FTP command: in capitals anywhere, in any case where a command stands (at the start of a
    // line, after a quote, an arrow or a colon), not "pass" in a sentence.
    static const QRegularExpression passCommand(QStringLiteral(R"re(\bPASS[ \t]+[^\r\n]*)re"));
    out.replace(passCommand, QStringLiteral("PASS ") + hiddenValue);
    static const QRegularExpression passAnyCase(QStringLiteral(R"re((^|["'>:]\s*)(pass)[ \t]+[^\r\n"]*)re"),
                                                QRegularExpression::CaseInsensitiveOption |
                                                    QRegularExpression::MultilineOption);
    out.replace(passAnyCase, QStringLiteral("\\1\\2 ") + hiddenValue);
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
            // A program's output may be megabytes: only what can be shown is redacted (a secret cut
            // there is still hidden by its prefix), so Copy details never stalls the window.
            const qsizetype unread = std::max<qsizetype>(entry.size() - 2 * maxEntryChars, 0);
            QString text = secrets.redact(unread > 0 ? entry.first(2 * maxEntryChars) : entry);
            if (text.size() > maxEntryChars || unread > 0) {
                qsizetype cut = std::min(maxEntryChars, text.size());
                if (cut > 0 && text.at(cut - 1).isHighSurrogate())
                    --cut;
                text = text.left(cut) + QStringLiteral(" ... (%1 more characters)").arg(text.size() - cut + unread);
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
