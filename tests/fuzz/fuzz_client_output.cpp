// What the Mac's tools and the VPN client print: the rows of `systemextensionsctl list` and the
// program's own messages. Lines over the bound are never matched, so one that long changes nothing.
//
// Input: the program's output.

#include "app/services/vpn_client.h"

#include "fuzz_support.h"

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString output = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QList<vpnclient::SystemExtension> rows = vpnclient::parseSystemExtensions(output);
    for (const vpnclient::SystemExtension& row : rows) {
        FUZZ_CHECK(row.teamId.size() == 10);
        FUZZ_CHECK(!row.bundleId.isEmpty() && !row.line.isEmpty());
        FUZZ_CHECK(row.line.size() <= 1024);
        FUZZ_CHECK(!row.state.contains(u']'));
    }
    if (const auto chosen = vpnclient::clientExtension(rows, QStringLiteral("W5364U7YZB")))
        FUZZ_CHECK(chosen->teamId == QStringLiteral("W5364U7YZB"));
    vpnclient::awaitedApproval(vpnclient::clientExtension(rows, QStringLiteral("W5364U7YZB")));

    const QString last = vpnclient::lastMessage(output);
    FUZZ_CHECK(last.size() <= 1024);
    FUZZ_CHECK(last.isEmpty() || output.contains(last));
    if (const std::optional<QString> failure = vpnclient::startFailure(output)) {
        FUZZ_CHECK(output.contains(*failure));
        FUZZ_CHECK(failure->size() <= 1024);
    }
    // A line past the bound, added anywhere between lines, changes nothing.
    const QString padded = output + u'\n' + QString(1025, u'\t') + u'\n';
    FUZZ_CHECK(vpnclient::parseSystemExtensions(padded).size() == rows.size());
    return 0;
}
