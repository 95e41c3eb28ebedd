/*
 * Turns byte counts, rates and durations into short texts; a rate is rounded to whole bytes and
 * then written as a size, so both follow the same rules for units and decimals.
 */
#include "app/utils/human_units.h"

#include <cmath>

namespace quorvane {

namespace {

QString count(qint64 n, const char* one, const char* many)
{
    return QString::number(n) + u' ' + QLatin1String(n == 1 ? one : many);
}

} // namespace

QString formatBytes(qint64 bytes, const QLocale& given)
{
    QLocale locale = given;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    if (bytes < 1024)
        return count(bytes, "byte", "bytes");
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double value = double(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    // One decimal while it tells something (12.4 MB); none for a whole number or from 100 up.
    const double tenths = std::round(value * 10.0) / 10.0;
    // Tested on the rounded tenths: 12.96 becomes 13.0 and prints as "13". Rounding comes after
    // the unit is chosen, so 1048575 bytes print as "1024 KB", not "1 MB".
    const bool whole = tenths == std::floor(tenths) || value >= 100.0;
    const QString number = whole ? locale.toString(qint64(std::round(value))) : locale.toString(tenths, 'f', 1);
    return number + u' ' + QLatin1String(units[unit]);
}

QString formatRate(double bytesPerSecond, const QLocale& locale)
{
    // Negative rates count as 0 and read "0 bytes/s".
    return formatBytes(qint64(std::llround(std::max(0.0, bytesPerSecond))), locale) + QStringLiteral("/s");
}

QString formatDuration(std::chrono::milliseconds duration)
{
    // The largest unit that divides the duration evenly wins: 5400000 ms is "90 minutes", 1500
    // stays "1500 ms" and 0 is "0 seconds".
    const qint64 ms = duration.count();
    if (ms >= 3600000 && ms % 3600000 == 0)
        return count(ms / 3600000, "hour", "hours");
    if (ms >= 60000 && ms % 60000 == 0)
        return count(ms / 60000, "minute", "minutes");
    if (ms % 1000 == 0)
        return count(ms / 1000, "second", "seconds");
    return QString::number(ms) + QStringLiteral(" ms");
}

} // namespace quorvane
