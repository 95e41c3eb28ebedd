#include "app/services/vpn_client.h"

#include "app/services/event_waiter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QOperatingSystemVersion>
#include <QProcess>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <memory>

namespace quorvane::vpnclient {

namespace {

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// The app's build writes its messages through Go's log package: "2024/10/18 10:31:50 text".
const QRegularExpression logTimestamp(QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}(\\.\\d+)? "));

QString withoutTimestamp(QString line)
{
    return line.remove(logTimestamp).trimmed();
}

QStringList outputLines(QStringView output)
{
    QStringList lines;
    for (QStringView line : output.split(u'\n')) {
        const QString text = withoutTimestamp(line.trimmed().toString());
        if (!text.isEmpty())
            lines << text;
    }
    return lines;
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

QList<SystemExtension> parseSystemExtensions(QStringView output)
{
    // "*\t*\tTEAMID\tbundle.id (1.2.3/101.2.3)\tName\t[activated enabled]"; the first two columns
    // are empty for an extension that is not enabled or not active.
    static const QRegularExpression row(QStringLiteral("^(\\*?)[ \\t]+(\\*?)[ \\t]+([A-Z0-9]{10})[ \\t]+(\\S+)[ "
                                                       "\\t]+\\(([^)]*)\\)[ \\t]+(.*?)[ \\t]+\\[([^\\]]*)\\][ \\t]*$"));
    QList<SystemExtension> extensions;
    for (QStringView line : output.split(u'\n')) {
        const QString text = line.toString().remove(u'\r');
        const QRegularExpressionMatch match = row.match(text);
        if (!match.hasMatch())
            continue;
        SystemExtension extension;
        extension.enabled = !match.captured(1).isEmpty();
        extension.active = !match.captured(2).isEmpty();
        extension.teamId = match.captured(3);
        extension.bundleId = match.captured(4);
        extension.version = match.captured(5);
        extension.name = match.captured(6).trimmed();
        extension.state = match.captured(7).trimmed();
        // As printed: its leading tabs are the empty enabled and active columns.
        QString printed = text;
        while (!printed.isEmpty() && printed.back().isSpace())
            printed.chop(1);
        extension.line = printed;
        extensions << extension;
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

int currentMacOSMajor()
{
    const QOperatingSystemVersion system = QOperatingSystemVersion::current();
    return system.type() == QOperatingSystemVersion::MacOS ? system.majorVersion() : 15;
}

std::optional<QString> startFailure(QStringView output)
{
    for (const QString& line : outputLines(output))
        if (line.contains(QLatin1String("The Tailscale GUI failed to start")) ||
            line.contains(QLatin1String("The Tailscale CLI failed to start")))
            return line;
    return std::nullopt;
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
    const QStringList lines = outputLines(output);
    return lines.isEmpty() ? QString() : lines.last();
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
                                std::optional<QProcessEnvironment> environment)
{
    // Deleted later: the waiter resumes us from a queued call, but the process may still be
    // delivering its own signals when we let go.
    std::unique_ptr<QProcess, DeleteLater> process(new QProcess);
    EventWaiterPtr waiter = makeEventWaiter();
    waiter->watch(process.get(), &QProcess::finished);
    waiter->watch(process.get(), &QProcess::errorOccurred);
    process->setStandardInputFile(QProcess::nullDevice());
    // A frame still waiting at quit is never resumed: the program (an `up` holding the person's key,
    // say) ends with the app rather than run on without it.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, process.get(), &QProcess::kill);
    if (environment)
        process->setProcessEnvironment(*environment);
    process->start(program, arguments);

    ToolResult result;
    const QDeadlineTimer deadline(timeout);
    while (process->state() != QProcess::NotRunning) {
        if (deadline.hasExpired()) {
            result.timedOut = true;
            process->kill();
            // A killed process ends at once; the bound only keeps a stuck kernel from stalling us.
            const QDeadlineTimer reaped(std::chrono::seconds(5));
            while (process->state() != QProcess::NotRunning && !reaped.hasExpired())
                co_await waiter->until(reaped);
            break;
        }
        co_await waiter->until(deadline);
    }
    result.started = process->error() != QProcess::FailedToStart;
    result.crashed = process->exitStatus() == QProcess::CrashExit;
    result.exitCode = process->exitCode();
    result.standardOutput = QString::fromUtf8(process->readAllStandardOutput());
    result.standardError = QString::fromUtf8(process->readAllStandardError());
    result.errorString = process->errorString();
    co_return result;
}

QString resolvedProgram(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

} // namespace quorvane::vpnclient
