#pragma once

// Where the program finds the application library App, and its early load.

#include <QString>

#include <thread>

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

// The file QLibrary loads for appLibraryPath: lib…dylib on macOS, lib…so elsewhere.
QString appLibraryFile(const QString& applicationDirPath, HostPlatform platform);

// The program's folder as the system gives it, known before the application object exists (the
// running executable on Linux and macOS); empty where the system cannot tell.
QString programDirectory();

// Loads `file` with the dynamic loader on a thread of its own, as QLibrary would; what fails is
// left for the real load to report. The library stays loaded.
std::jthread loadEarly(const QString& file);

} // namespace quorvane
