// The reading of the VPN client's `debug prefs` on a later start: which office network it connects.
//
// Input: the output as the program printed it.

#include "app/services/existing_bridge.h"

#include "fuzz_support.h"

#include <QRegularExpression>

using namespace quorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray output(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<ClientPrefs> prefs = parsePrefsJson(output);
    FUZZ_CHECK(parsePrefsJson(output).has_value() == prefs.has_value());
    if (!prefs)
        return 0;
    // The office is a private /24 written as a.b.c.0/24, the first such route the client names.
    const std::optional<QString> office = officeRoute(prefs->advertiseRoutes);
    if (office) {
        static const QRegularExpression shape(QStringLiteral("^(10|172|192)\\.[0-9]{1,3}\\.[0-9]{1,3}\\.0/24$"));
        FUZZ_CHECK(shape.match(*office).hasMatch());
        FUZZ_CHECK(officeRoute({*office}) == office);
    }
    ExistingBridge bridge{.installed = true, .program = QStringLiteral("/t")};
    bridge.status.emplace().backendState = QStringLiteral("Running");
    bridge.prefs = prefs;
    const LaterStartFindings findings = laterStartFindings(bridge, QList<LocalSubnet>{});
    FUZZ_CHECK(findings.network.has_value() == office.has_value());
    FUZZ_CHECK(bridge.worthChecking() == office.has_value());
    return 0;
}
