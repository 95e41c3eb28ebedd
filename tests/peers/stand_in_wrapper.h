#pragma once

// The elevated helpers start with a fixed environment, and root's command from an empty one, so the
// stand-ins cannot find their control folder there. A wrapper script gives it to them: it records the
// environment it was started with (NUL-separated, in CONTROL/env/TOOL.PID) and runs the stand-in with
// STAND_IN_DIR and any other variables set.

#include <QDir>
#include <QFile>
#include <QMap>
#include <QString>

namespace standins {

inline QString shellQuoted(QString text)
{
    text.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// Writes the wrapper for `tool` (a stand-in's path) as FOLDER/NAME and gives its path; empty when it
// cannot be written.
inline QString wrap(const QString& folder, const QString& tool, const QString& control,
                    const QMap<QString, QString>& variables = {})
{
    QDir().mkpath(folder);
    const QString name = tool.section(QLatin1Char('/'), -1);
    const QString path = folder + QLatin1Char('/') + name;
    QString script = QStringLiteral("#!/bin/sh\n/bin/mkdir -p %1 && /usr/bin/env -0 >%1/%2.$$\n")
                         .arg(shellQuoted(control + QStringLiteral("/env")), shellQuoted(name));
    script += QStringLiteral("STAND_IN_DIR=%1; export STAND_IN_DIR\n").arg(shellQuoted(control));
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        script += QStringLiteral("%1=%2; export %1\n").arg(it.key(), shellQuoted(it.value()));
    script += QStringLiteral("exec %1 \"$@\"\n").arg(shellQuoted(tool));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(script.toUtf8()) < 0)
        return {};
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The environments the wrappers in `control` recorded, one map per process, with the tool's name
// under "" (the key no variable has).
inline QList<QMap<QString, QString>> recordedEnvironments(const QString& control)
{
    QList<QMap<QString, QString>> found;
    const QDir folder(control + QStringLiteral("/env"));
    for (const QString& entry : folder.entryList(QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(entry));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QMap<QString, QString> variables;
        variables.insert(QString(), entry.section(QLatin1Char('.'), 0, 0));
        for (const QByteArray& pair : file.readAll().split('\0')) {
            const qsizetype equals = pair.indexOf('=');
            if (equals > 0)
                variables.insert(QString::fromUtf8(pair.left(equals)), QString::fromUtf8(pair.mid(equals + 1)));
        }
        found << variables;
    }
    return found;
}

} // namespace standins
