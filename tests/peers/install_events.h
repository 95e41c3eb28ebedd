#pragma once

// The installer's event stream as the installer tests read it.

#include "app/services/tailscale_service.h"

#include <QStringList>

#include <climits>

namespace installtest {

// One line per event: stage, message, and whether it asks for an administrator or carries a failure.
inline QStringList render(const QList<quorvane::InstallEvent>& events)
{
    QStringList lines;
    for (const quorvane::InstallEvent& event : events) {
        QString line = quorvane::toString(event.stage);
        if (event.message)
            line += QStringLiteral(" | ") + *event.message;
        if (event.needsAdmin)
            line += QStringLiteral(" | admin");
        if (event.error)
            line += QStringLiteral(" | failure");
        lines << line;
    }
    return lines;
}

// Every event of the stream, or the first `limit` of them (the stream is dropped there).
inline QCoro::Task<QList<quorvane::InstallEvent>> collect(QCoro::AsyncGenerator<quorvane::InstallEvent> stream,
                                                          int limit = INT_MAX)
{
    QList<quorvane::InstallEvent> events;
    auto it = co_await stream.begin();
    while (it != stream.end()) {
        events << *it;
        if (events.size() >= limit)
            break;
        co_await ++it;
    }
    co_return events;
}

} // namespace installtest
