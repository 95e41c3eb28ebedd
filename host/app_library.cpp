#include "host/app_library.h"

#include <QDir>

namespace quorvane {

QString appLibraryPath(const QString& applicationDirPath, HostPlatform platform)
{
    const QDir programDir(applicationDirPath);
    if (platform == HostPlatform::MacOS)
        return QDir::cleanPath(programDir.filePath(QStringLiteral("../Frameworks/App")));
    return programDir.filePath(QStringLiteral("App"));
}

} // namespace quorvane
