#pragma once

// Where the program finds the application library App.

#include <QString>

namespace quorvane {

enum class HostPlatform { MacOS, Other };

constexpr HostPlatform currentHostPlatform()
{
#ifdef Q_OS_MACOS
    return HostPlatform::MacOS;
#else
    return HostPlatform::Other;
#endif
}

// The library's path without prefix or suffix (QLibrary adds lib…so or lib…dylib). In the macOS
// bundle the program sits in Contents/MacOS and App in Contents/Frameworks; elsewhere App sits
// next to the program.
QString appLibraryPath(const QString& applicationDirPath, HostPlatform platform);

} // namespace quorvane
