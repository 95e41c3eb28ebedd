#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

namespace quorvane {

// Neighbour table: IPv4 address text -> MAC in normal form (F4:B5:49:0A:0B:0C), in the order the
// addresses first appeared. A later entry for the same address replaces the value in place.
class ArpTable
{
public:
    void insert(const QString& ip, const QString& mac);
    bool contains(const QString& ip) const { return m_index.contains(ip); }
    std::optional<QString> mac(const QString& ip) const;
    const QList<std::pair<QString, QString>>& entries() const { return m_entries; }
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }

    friend bool operator==(const ArpTable& a, const ArpTable& b) { return a.m_entries == b.m_entries; }

private:
    QList<std::pair<QString, QString>> m_entries;
    QHash<QString, qsizetype> m_index;
};

// Runs `arpProgram -an` (no shell, environment unchanged) and parses its output. Never fails: a
// missing or failing program gives an empty table. The system's own tool by its full path, where
// both systems keep it: a program of the same name earlier on the search path is never run.
QCoro::Task<ArpTable> readArpTable(QString arpProgram = QStringLiteral("/usr/sbin/arp"));

// True when the MAC (":" or "-" separated, groups of one or two digits) has a Yeastar vendor prefix.
bool isYeastarMac(const QString& mac);

namespace detail {
// Both the macOS and the Linux line forms; lines without an address and a MAC are skipped.
ArpTable parseArpOutput(const QString& output);
// Pads every group to two digits and upper-cases it; groups are joined with ":".
QString normalizeMac(const QString& mac);
} // namespace detail

} // namespace quorvane
