#include "app/services/vpn_client.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QOperatingSystemVersion>
#include <QXmlStreamReader>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::vpnclient {

namespace {

// Longer lines are no message of the program's, and are never matched: a line of megabytes costs
// nothing but its split.
constexpr qsizetype maxLineChars = 1024;

// The app's build writes its messages through Go's log package: "2024/10/18 10:31:50 text", the
// seconds perhaps with a fraction. Read by hand, field by field.
QStringView withoutTimestamp(QStringView line)
{
    const auto digits = [&line](qsizetype from, qsizetype count) {
        if (line.size() < from + count)
            return false;
        for (qsizetype i = from; i < from + count; ++i)
            if (line.at(i) < u'0' || line.at(i) > u'9')
                return false;
        return true;
    };
    const auto at = [&line](qsizetype i, char16_t c) { return i < line.size() && line.at(i) == c; };
    if (!(digits(0, 4) && at(4, u'/') && digits(5, 2) && at(7, u'/') && digits(8, 2) && at(10, u' ') && digits(11, 2) &&
          at(13, u':') && digits(14, 2) && at(16, u':') && digits(17, 2)))
        return line;
    qsizetype end = 19;
    if (at(end, u'.') && digits(end + 1, 1)) {
        ++end;
        while (digits(end, 1))
            ++end;
    }
    return at(end, u' ') ? line.sliced(end + 1).trimmed() : line;
}

// The program's messages, one a line, without their timestamps; long lines are skipped.
template <typename Visit> void forEachMessage(QStringView output, Visit&& visit)
{
    for (QStringView line : output.tokenize(u'\n')) {
        if (line.size() > maxLineChars)
            continue;
        const QStringView text = withoutTimestamp(line.trimmed());
        if (!text.isEmpty() && !visit(text))
            return;
    }
}

bool onItsWayOut(const SystemExtension& extension)
{
    return extension.state.contains(QLatin1String("terminat")) || extension.state.contains(QLatin1String("uninstall"));
}

} // namespace

QString bundleProgram(const QString& appBundle)
{
    return appBundle + QStringLiteral("/Contents/MacOS/Tailscale");
}

std::optional<QString> plistString(const QByteArray& xml, QStringView key)
{
    // <plist><dict><key>K</key><string>V</string>…: only the top-level dictionary's own entries.
    QXmlStreamReader reader(xml);
    int depth = 0;
    bool inTopDict = false;
    bool keyMatched = false;
    QString lastElement;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            const QStringView name = reader.name();
            if (depth == 2 && name == QLatin1String("dict")) {
                inTopDict = true;
                continue;
            }
            if (!inTopDict || depth != 3)
                continue;
            if (name == QLatin1String("key")) {
                keyMatched = reader.readElementText() == key;
                --depth;
            } else if (keyMatched) {
                if (name != QLatin1String("string"))
                    return std::nullopt;
                return reader.readElementText();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
            if (depth == 1 && inTopDict)
                return std::nullopt;
        }
    }
    return std::nullopt;
}

ClientKind kindOfBundle(QStringView bundleId)
{
    if (bundleId == QLatin1String(standaloneBundleId))
        return ClientKind::standalone;
    if (bundleId == QLatin1String(appStoreBundleId))
        return ClientKind::appStore;
    return ClientKind::none;
}

std::optional<QJsonObject> statusObject(const QByteArray& output)
{
    // Anything the program logged before the object is not part of it.
    const qsizetype start = output.indexOf('{');
    if (start < 0)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(output.mid(start), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<ClientStatus> parseStatusJson(const QByteArray& output)
{
    const std::optional<QJsonObject> parsed = statusObject(output);
    if (!parsed)
        return std::nullopt;
    const QJsonObject& object = *parsed;
    ClientStatus status;
    status.backendState = object.value(QStringLiteral("BackendState")).toString();
    if (status.backendState.isEmpty())
        return std::nullopt;
    status.version = object.value(QStringLiteral("Version")).toString();
    status.authUrl = object.value(QStringLiteral("AuthURL")).toString();
    for (const QJsonValue& line : object.value(QStringLiteral("Health")).toArray())
        if (line.isString())
            status.health << line.toString();
    return status;
}

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Reads one `systemextensionsctl list` row field by field; nothing when the line is not one.
std::optional<SystemExtension> extensionRow(QStringView text)
{
    qsizetype at = 0;
    const auto blanks = [&] {
        const qsizetype from = at;
        while (at < text.size() && isBlank(text.at(at)))
            ++at;
        return at - from;
    };
    const auto star = [&] {
        if (at < text.size() && text.at(at) == u'*') {
            ++at;
            return true;
        }
        return false;
    };
    SystemExtension extension;
    extension.enabled = star();
    // Two columns that may both be empty: one run of blanks then separates three fields.
    const qsizetype first = blanks();
    if (first == 0)
        return std::nullopt;
    extension.active = star();
    if (extension.active ? blanks() == 0 : first < 2)
        return std::nullopt;
    const QStringView team = text.mid(at, 10);
    const auto teamChar = [](QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'); };
    if (team.size() != 10 || !std::all_of(team.begin(), team.end(), teamChar))
        return std::nullopt;
    at += 10;
    if (!blanks())
        return std::nullopt;
    const qsizetype bundleStart = at;
    while (at < text.size() && !text.at(at).isSpace())
        ++at;
    if (at == bundleStart)
        return std::nullopt;
    const QStringView bundle = text.sliced(bundleStart, at - bundleStart);
    if (!blanks() || at >= text.size() || text.at(at) != u'(')
        return std::nullopt;
    const qsizetype close = text.indexOf(u')', at);
    if (close < 0)
        return std::nullopt;
    const QStringView version = text.sliced(at + 1, close - at - 1);
    at = close + 1;
    if (!blanks())
        return std::nullopt;
    // The rest is the name, blanks, and the state in the last brackets.
    QStringView rest = text.sliced(at);
    while (!rest.isEmpty() && isBlank(rest.back()))
        rest.chop(1);
    if (!rest.endsWith(u']'))
        return std::nullopt;
    const qsizetype previousClose = rest.first(rest.size() - 1).lastIndexOf(u']');
    qsizetype open = -1;
    for (qsizetype i = std::max<qsizetype>(previousClose + 1, 1); i < rest.size() - 1; ++i) {
        if (rest.at(i) == u'[' && isBlank(rest.at(i - 1))) {
            open = i;
            break;
        }
    }
    if (open < 0)
        return std::nullopt;
    extension.teamId = team.toString();
    extension.bundleId = bundle.toString();
    extension.version = version.toString();
    extension.name = rest.first(open).trimmed().toString();
    extension.state = rest.sliced(open + 1, rest.size() - open - 2).trimmed().toString();
    return extension;
}

} // namespace

QList<SystemExtension> parseSystemExtensions(QStringView output)
{
    // "*\t*\tTEAMID\tbundle.id (1.2.3/101.2.3)\tName\t[activated enabled]"; the first two columns
    // are empty for an extension that is not enabled or not active.
    QList<SystemExtension> extensions;
    for (QStringView line : output.tokenize(u'\n')) {
        if (line.size() > maxLineChars)
            continue;
        const QString text = line.toString().remove(u'\r');
        std::optional<SystemExtension> extension = extensionRow(text);
        if (!extension)
            continue;
        // As printed: its leading tabs are the empty enabled and active columns.
        QString printed = text;
        while (!printed.isEmpty() && printed.back().isSpace())
            printed.chop(1);
        extension->line = printed;
        extensions << *extension;
    }
    return extensions;
}

std::optional<SystemExtension> clientExtension(const QList<SystemExtension>& extensions, QStringView teamId)
{
    std::optional<SystemExtension> chosen;
    for (const SystemExtension& extension : extensions) {
        if (extension.teamId != teamId || extension.bundleId != QLatin1String(extensionBundleId))
            continue;
        // The newest listed that stays; one on its way out only when nothing else is there.
        if (!chosen || onItsWayOut(*chosen) || !onItsWayOut(extension))
            chosen = extension;
    }
    return chosen;
}

AwaitedApproval awaitedApproval(const std::optional<SystemExtension>& extension)
{
    if (!extension)
        return AwaitedApproval::unknown;
    if (extension->state.contains(QLatin1String("waiting for user")))
        return AwaitedApproval::systemExtension;
    if (extension->state == QLatin1String("activated enabled"))
        return AwaitedApproval::vpnConfiguration;
    return AwaitedApproval::unknown;
}

QUrl settingsPane(int macOSMajor)
{
    if (macOSMajor >= 15)
        return QUrl(QStringLiteral("x-apple.systempreferences:com.apple.LoginItems-Settings.extension"));
    if (macOSMajor >= 13)
        return QUrl(QStringLiteral("x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension"));
    return QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?General"));
}

QUrl vpnConfigurationPane(int macOSMajor)
{
    if (macOSMajor >= 13)
        return QUrl(
            QStringLiteral("x-apple.systempreferences:com.apple.NetworkExtensionSettingsUI.NESettingsUIExtension"));
    return QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.network"));
}

int currentMacOSMajor()
{
    const QOperatingSystemVersion system = QOperatingSystemVersion::current();
    return system.type() == QOperatingSystemVersion::MacOS ? system.majorVersion() : 15;
}

std::optional<QString> startFailure(QStringView output)
{
    std::optional<QString> found;
    forEachMessage(output, [&found](QStringView line) {
        if (line.contains(QLatin1String("The Tailscale GUI failed to start")) ||
            line.contains(QLatin1String("The Tailscale CLI failed to start")))
            found = line.toString();
        return !found;
    });
    return found;
}

bool waitsForVpnConfiguration(QStringView output)
{
    const std::optional<QString> failure = startFailure(output);
    return failure && failure->contains(QLatin1String("The Tailscale CLI failed to start")) &&
           failure->contains(QLatin1String("preferences"));
}

bool accessDenied(QStringView output)
{
    return output.contains(QLatin1String("access denied"), Qt::CaseInsensitive);
}

QString lastMessage(QStringView output)
{
    // From the end: the last line of a long output is found without reading the rest.
    qsizetype end = output.size();
    while (end > 0) {
        const qsizetype start = output.lastIndexOf(u'\n', end - 1) + 1;
        const QStringView line = output.sliced(start, end - start);
        if (line.size() <= maxLineChars) {
            const QStringView text = withoutTimestamp(line.trimmed());
            if (!text.isEmpty())
                return text.toString();
        }
        end = start - 1;
    }
    return QString();
}

QProcessEnvironment programEnvironment()
{
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin"));
    for (const char* name : {"HOME", "USER", "LOGNAME", "TMPDIR"}) {
        const QString key = QLatin1String(name);
        if (own.contains(key))
            environment.insert(key, own.value(key));
    }
    // Started from an app, the binary may take itself for the app; both make it the program.
    environment.insert(QStringLiteral("TAILSCALE_BE_CLI"), QStringLiteral("1"));
    environment.insert(QStringLiteral("TERM"), QStringLiteral("dumb"));
    return environment;
}

QCoro::Task<ToolResult> runTool(QString program, QStringList arguments, std::chrono::milliseconds timeout,
                                std::optional<QProcessEnvironment> environment, qsizetype outputCap)
{
    toolkit::ProcessRequest request;
    request.program = std::move(program);
    request.arguments = std::move(arguments);
    request.environment = std::move(environment);
    request.timeout = timeout;
    request.outputCap = outputCap;
    auto running = toolkit::runProcess(std::move(request));
    co_return toolResult(co_await running);
}

ToolResult toolResult(const toolkit::ProcessOutcome& outcome)
{
    ToolResult result;
    result.started = outcome.started;
    result.timedOut = outcome.timedOut;
    result.overCap = outcome.overCap;
    result.crashed = outcome.crashed;
    result.exitCode = outcome.exitCode;
    result.standardOutput = QString::fromUtf8(outcome.standardOutput);
    result.standardError = QString::fromUtf8(outcome.standardError);
    result.errorString = outcome.errorString;
    return result;
}

QString toolFailureText(const ToolResult& result)
{
    if (!result.started)
        return result.errorString;
    if (result.overCap)
        return QStringLiteral("it printed far more than it should and was stopped");
    const QString said = lastMessage(result.output());
    if (!said.isEmpty())
        return toolkit::excerpt(said);
    if (result.timedOut)
        return QStringLiteral("it did not end in time");
    if (result.crashed)
        return QStringLiteral("it crashed");
    return QStringLiteral("exit status %1").arg(result.exitCode);
}

std::optional<QByteArray> readPlainFile(const QString& path, qsizetype maxBytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info = {};
    std::optional<QByteArray> content;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= maxBytes) {
        // The size may still change: at most one byte past the bound is read, to tell.
        QByteArray bytes(maxBytes + 1, Qt::Uninitialized);
        qsizetype got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n < 0)
                    got = -1;
                break;
            }
            got += n;
        }
        if (got >= 0 && got <= maxBytes) {
            bytes.truncate(got);
            content = std::move(bytes);
        }
    }
    ::close(fd);
    return content;
}

QString resolvedProgram(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

} // namespace quorvane::vpnclient
