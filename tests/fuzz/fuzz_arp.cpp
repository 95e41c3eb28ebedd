// The neighbour table read from the output of `arp -an`.
//
// Input: the program's output.

#include "app/services/mac_vendor.h"

#include "fuzz_support.h"

#include <QRegularExpression>
#include <QSet>

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QRegularExpression dottedQuad(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"));
    static const QRegularExpression normalMac(QStringLiteral("^[0-9A-F]{2}(:[0-9A-F]{2}){5}$"));

    const QString output = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const ArpTable table = detail::parseArpOutput(output);
    FUZZ_CHECK(detail::parseArpOutput(output) == table);

    QSet<QString> addresses;
    for (const auto& [ip, mac] : table.entries()) {
        FUZZ_CHECK(dottedQuad.match(ip).hasMatch());
        FUZZ_CHECK(output.contains(ip));
        FUZZ_CHECK(normalMac.match(mac).hasMatch());
        FUZZ_CHECK(detail::normalizeMac(mac) == mac);
        FUZZ_CHECK(table.mac(ip) == mac);
        addresses.insert(ip);
    }
    FUZZ_CHECK(addresses.size() == table.size());

    // Each line stands alone: read one at a time, with a later line for the same address
    // replacing the earlier, the lines give the same table.
    ArpTable byLine;
    for (const QString& line : output.split(u'\n')) {
        const ArpTable one = detail::parseArpOutput(line);
        FUZZ_CHECK(one.size() <= 1);
        for (const auto& [ip, mac] : one.entries())
            byLine.insert(ip, mac);
    }
    FUZZ_CHECK(byLine == table);
    return 0;
}
