#include "app/services/mac_vendor.h"

#include "toolkit/process_runner.h"

#include <QRegularExpression>
#include <QStringList>

namespace quorvane {

namespace {

// Only ASCII digits make an address, so the class is spelled [0-9].
const QRegularExpression& ipPattern()
{
    static const QRegularExpression pattern(QStringLiteral("[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}"));
    return pattern;
}

const QRegularExpression& macPattern()
{
    static const QRegularExpression pattern(QStringLiteral("([0-9a-fA-F]{1,2}[:-]){5}[0-9a-fA-F]{1,2}"));
    return pattern;
}

const QLatin1String yeastarPrefixes[] = {QLatin1String("F4:B5:49"), QLatin1String("80:C2:F0")};

// A line longer than this is no entry of the table and is never matched.
constexpr qsizetype maxLineChars = 1024;

// A table of 254 entries is some 20 KiB; the name lookups -n turns off would be the only slow part.
constexpr std::chrono::seconds arpTimeLimit{15};

} // namespace

void ArpTable::insert(const QString& ip, const QString& mac)
{
    const auto found = m_index.constFind(ip);
    if (found != m_index.constEnd()) {
        m_entries[*found].second = mac;
        return;
    }
    m_index.insert(ip, m_entries.size());
    m_entries.append({ip, mac});
}

std::optional<QString> ArpTable::mac(const QString& ip) const
{
    const auto found = m_index.constFind(ip);
    if (found == m_index.constEnd())
        return std::nullopt;
    return m_entries[*found].second;
}

namespace detail {

ArpTable parseArpOutput(const QString& output)
{
    ArpTable table;
    for (const QStringView line : QStringView(output).tokenize(u'\n')) {
        if (line.size() > maxLineChars)
            continue;
        const QRegularExpressionMatch ip = ipPattern().match(line);
        if (!ip.hasMatch())
            continue;
        const QRegularExpressionMatch mac = macPattern().match(line);
        if (!mac.hasMatch())
            continue;
        table.insert(ip.captured(0), normalizeMac(mac.captured(0)));
    }
    return table;
}

QString normalizeMac(const QString& mac)
{
    static const QRegularExpression separators(QStringLiteral("[:-]"));
    QStringList pieces = mac.split(separators);
    for (QString& piece : pieces)
        piece = piece.rightJustified(2, QLatin1Char('0')).toUpper();
    return pieces.join(QLatin1Char(':'));
}

} // namespace detail

bool isYeastarMac(const QString& mac)
{
    if (mac.isEmpty())
        return false;
    const QString normal = detail::normalizeMac(mac);
    if (normal.size() < 8)
        return false;
    const QStringView prefix = QStringView(normal).left(8);
    for (const QLatin1String& yeastar : yeastarPrefixes) {
        if (prefix == yeastar)
            return true;
    }
    return false;
}

QCoro::Task<ArpTable> readArpTable(QString arpProgram)
{
    try {
        toolkit::ProcessRequest request;
        request.program = std::move(arpProgram);
        // The table is read with -n: name lookups for up to 254 entries could stall the scan for minutes.
        request.arguments = {QStringLiteral("-an")};
        request.timeout = arpTimeLimit;
        auto running = toolkit::runProcess(std::move(request));
        const toolkit::ProcessOutcome outcome = co_await running;
        if (!outcome.started)
            co_return ArpTable{};
        // The exit status is not looked at: whatever the program printed is used.
        co_return detail::parseArpOutput(QString::fromLocal8Bit(outcome.standardOutput));
    } catch (...) {
        co_return ArpTable{};
    }
}

} // namespace quorvane
