#pragma once

// Stand-ins for what the bridge's checks ask: the client's program (`status --json`), pmset and
// fdesetup, answering from files in one folder that their scripts name themselves (root's command
// starts them from an empty environment). A file NAME.hang makes that tool hang; NAME.flood makes it
// print its answer and then 8 MiB of spaces, or as many as NAME.flood-bytes says (too much to be
// the tool's, though it would parse);
// NAME.exit gives its exit status; NAME.after prints the answer and then exits with the status it
// holds; NAME.delay holds the seconds it waits before it answers. pmset records each setting it is
// given, with the caller's uid, in pmset.log, and `-c sleep 0` takes effect in what `-g custom` prints.

#include "app/services/bridge_check.h"
#include "peers/stand_in_wrapper.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

namespace bridgetest {

using namespace quorvane;
using namespace std::chrono_literals;

inline const QString office = QStringLiteral("10.77.0.0/24");

inline QString statusJson(const QString& primaryRoutes, const QString& extra = QString(),
                          const QString& state = QStringLiteral("Running"))
{
    return QStringLiteral("{\n  \"Version\": \"1.102.4\",\n  \"BackendState\": \"%1\",\n  \"Self\": {\n"
                          "    \"HostName\": \"office-server\",\n    \"AllowedIPs\": [\"100.64.0.1/32\"],\n"
                          "    \"PrimaryRoutes\": %2%3\n  }\n}\n")
        .arg(state, primaryRoutes, extra);
}

inline const QString desktopCustom = QStringLiteral("AC Power:\n Sleep On Power Button 1\n autorestart          0\n"
                                                    " displaysleep         10\n sleep                10\n womp 1\n");
inline const QString laptopCustom =
    QStringLiteral("Battery Power:\n lidwake              1\n sleep                1\n displaysleep         2\n"
                   "AC Power:\n lidwake              1\n autorestart          0\n"
                   " sleep                0 (sleep prevented by powerd, sharingd)\n displaysleep         10\n");
inline const QString desktopCap =
    QStringLiteral("Capabilities for AC Power:\n displaysleep\n disksleep\n sleep\n womp\n"
                   " autorestart\n powernap\n");
inline const QString desktopBatt = QStringLiteral("Now drawing from 'AC Power'\n");
inline const QString laptopOnBattery =
    QStringLiteral("Now drawing from 'Battery Power'\n -InternalBattery-0 (id=4653155)\t85%; discharging; 4:12 "
                   "remaining present: true\n");

inline void writeFile(const QString& path, const QString& content, bool executable = false)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content.toUtf8());
    file.close();
    if (executable)
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The three stand-ins in a folder of their own, answering as a desktop that sleeps after 10 minutes,
// FileVault off, the route not live until the ask numbered approve-at.
struct Tools {
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }

    Tools()
    {
        const QString d = standins::shellQuoted(dir.path());
        const QString common =
            QStringLiteral("#!/bin/sh\nd=%1\nt=%2\n"
                           "[ -e \"$d/$t.hang\" ] && exec sleep 60\n"
                           "[ -e \"$d/$t.delay\" ] && sleep \"$(cat \"$d/$t.delay\")\"\n"
                           "if [ -e \"$d/$t.flood\" ] && [ -z \"${FLOODING:-}\" ]; then FLOODING=1 \"$0\" \"$@\"; "
                           "n=8388608; [ -s \"$d/$t.flood-bytes\" ] && n=$(cat \"$d/$t.flood-bytes\"); "
                           "head -c \"$n\" /dev/zero | tr '\\0' ' '; exit 0; fi\n"
                           "[ -e \"$d/$t.exit\" ] && exit \"$(cat \"$d/$t.exit\")\"\n"
                           "if [ -e \"$d/$t.after\" ] && [ -z \"${AFTER:-}\" ]; then AFTER=1 \"$0\" \"$@\"; "
                           "exit \"$(cat \"$d/$t.after\")\"; fi\n");
        // The client: the live answer from the ask numbered approve-at on.
        writeFile(path(QStringLiteral("client")),
                  common.arg(d, QStringLiteral("client")) +
                      QStringLiteral("n=$(cat \"$d/asks\" 2>/dev/null || echo 0); n=$((n + 1)); echo $n >\"$d/asks\"\n"
                                     "if [ \"$n\" -ge \"$(cat \"$d/approve-at\" 2>/dev/null || echo 999999)\" ]; then "
                                     "cat \"$d/status.live\"; else cat \"$d/status.pending\"; fi\n"),
                  true);
        // pmset: reads, or records a setting with the caller's uid and applies it.
        writeFile(
            path(QStringLiteral("pmset")),
            common.arg(d, QStringLiteral("pmset")) +
                QStringLiteral("case \"$*\" in\n"
                               "'-g custom') cat \"$d/custom\" ;;\n'-g cap') cat \"$d/cap\" ;;\n"
                               "'-g batt') cat \"$d/batt\" ;;\n"
                               "*) echo \"$(id -u) $*\" >>\"$d/pmset.log\"\n"
                               "   if [ \"$*\" = '-c sleep 0' ]; then sed -i 's/^ sleep .*/ sleep                0/' "
                               "\"$d/custom\"; fi ;;\nesac\n"),
            true);
        writeFile(path(QStringLiteral("fdesetup")),
                  common.arg(d, QStringLiteral("fdesetup")) + QStringLiteral("cat \"$d/fdesetup.out\"\n"), true);
        set(QStringLiteral("status.pending"), statusJson(QStringLiteral("null")));
        set(QStringLiteral("status.live"), statusJson(QStringLiteral("[\"10.77.0.0/24\"]")));
        set(QStringLiteral("custom"), desktopCustom);
        set(QStringLiteral("cap"), desktopCap);
        set(QStringLiteral("batt"), desktopBatt);
        set(QStringLiteral("fdesetup.out"), QStringLiteral("FileVault is Off.\n"));
    }
    void set(const QString& name, const QString& content) const { writeFile(path(name), content); }
    void remove(const QString& name) const { QFile::remove(path(name)); }
    QString read(const QString& name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    int asks() const { return read(QStringLiteral("asks")).trimmed().toInt(); }

    BridgeCheckOptions options() const
    {
        BridgeCheckOptions options;
        options.pmsetPath = path(QStringLiteral("pmset"));
        options.fdesetupPath = path(QStringLiteral("fdesetup"));
        options.toolTimeout = 1500ms;
        options.clientCallTimeout = 1500ms;
        options.routePollInterval = 50ms;
        options.routeWait = 600ms;
        options.pbxConnectTimeout = 500ms;
        return options;
    }
    BridgeTarget target(std::optional<QString> pbxHost = std::nullopt, std::optional<int> pbxPort = std::nullopt) const
    {
        return BridgeTarget{path(QStringLiteral("client")), office, std::move(pbxHost), pbxPort};
    }
};

} // namespace bridgetest
