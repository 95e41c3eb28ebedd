#pragma once

#include <QLocale>
#include <QString>

#include <chrono>

namespace quorvane {

// Sizes, rates and durations as people write them, for every text that shows a bound or a
// figure: "64 KB", "1 GB", "12.4 MB", "8 KB/s", "1 hour", "20 seconds". Sizes count in
// 1024s, as the limits are set. The locale gives the decimal mark ("12,4 MB" in Greek).
QString formatBytes(qint64 bytes, const QLocale& locale = QLocale::c());
QString formatRate(double bytesPerSecond, const QLocale& locale = QLocale::c());
// English words, for the failure texts of the services.
QString formatDuration(std::chrono::milliseconds duration);

} // namespace quorvane
