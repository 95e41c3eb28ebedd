#include "host/app_library.h"

#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>
#ifdef Q_OS_MACOS
#include <mach-o/dyld.h>

#include <cstdint>
#include <vector>
#endif

namespace quorvane {

QString appLibraryPath(const QString& applicationDirPath, HostPlatform platform)
{
    const QDir programDir(applicationDirPath);
    if (platform == HostPlatform::MacOS)
        return QDir::cleanPath(programDir.filePath(QStringLiteral("../Frameworks/App")));
    return programDir.filePath(QStringLiteral("App"));
}

QString appLibraryFile(const QString& applicationDirPath, HostPlatform platform)
{
    const QFileInfo path(appLibraryPath(applicationDirPath, platform));
    const QString suffix = platform == HostPlatform::MacOS ? QStringLiteral(".dylib") : QStringLiteral(".so");
    return path.dir().filePath(QStringLiteral("lib") + path.fileName() + suffix);
}

QString programDirectory()
{
    QString executable;
#if defined(Q_OS_MACOS)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) == 0)
        executable = QString::fromUtf8(buffer.data());
#elif defined(Q_OS_LINUX)
    executable = QStringLiteral("/proc/self/exe");
#endif
    // Links resolved, as Qt's own application folder is.
    const QString resolved = executable.isEmpty() ? QString() : QFileInfo(executable).canonicalFilePath();
    return resolved.isEmpty() ? QString() : QFileInfo(resolved).absolutePath();
}

std::jthread loadEarly(const QString& file)
{
    return std::jthread([name = QFile::encodeName(file)] {
        // QLibrary's own flags, so that its load later finds this one.
        ::dlopen(name.constData(), RTLD_LAZY | RTLD_LOCAL);
    });
}

} // namespace quorvane
