/*
 * Takes a library path to a running application in a fixed order: load, look up the entry, call it
 * with this engine. The first failing step ends the run with its reason.
 */
#include "toolkit/channel/engine.h"

#include "toolkit/channel/binary_messenger.h"

namespace toolkit {

Engine::Engine(QWidget* view, QObject* parent) : QObject(parent), m_messenger(new BinaryMessenger(this)), m_view(view)
{
}

bool Engine::run(const QString& libraryPath, QString* error)
{
    const auto fail = [error](QString why) {
        if (error)
            *error = why.replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified();
        return false;
    };
    if (m_running)
        return fail(QStringLiteral("the engine is already running a library"));

    m_library.setFileName(libraryPath);
    if (!m_library.load())
        return fail(m_library.errorString());
    const auto entry = reinterpret_cast<AppEntry>(m_library.resolve(entryName()));
    if (!entry)
        return fail(QStringLiteral("the library has no entry %1").arg(QLatin1String(entryName())));

    // Set before the call, so an entry that calls run() again is refused. A failed load leaves it
    // false, and run() can be tried again.
    m_running = true;
    entry(this);
    return true;
}

} // namespace toolkit
