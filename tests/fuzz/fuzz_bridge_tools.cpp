// The bridge's reading of what the VPN client and the Mac's tools print: `status --json`,
// `pmset -g custom`, `-g cap`, `-g batt` and `fdesetup status`.
//
// Input: one byte that picks the tool, then its output.

#include "app/services/bridge_check.h"

#include "fuzz_support.h"

using namespace quorvane;
using namespace quorvane::bridgecheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input input(data, size);
    const int tool = input.byte() % 5;
    const QByteArray bytes = input.rest().toByteArray();
    const QString output = QString::fromUtf8(bytes);

    switch (tool) {
    case 0:
        if (const std::optional<ClientRoutes> routes = parseClientRoutes(bytes)) {
            FUZZ_CHECK(!routes->backendState.isEmpty());
            // A route is live only when it is one of the primary routes of a running client.
            for (const QString& route : routes->primaryRoutes)
                FUZZ_CHECK(routeLive(*routes, route) == (routes->backendState == QLatin1String("Running")));
            FUZZ_CHECK(!(routes->keyExpiry && routes->keyExpiryUnreadable));
            if (routes->keyExpiry)
                FUZZ_CHECK(routes->keyExpiry->isValid());
        }
        break;
    case 1:
        if (const std::optional<PowerSettings> power = parsePmsetCustom(output))
            FUZZ_CHECK(power->acSleep && *power->acSleep >= 0);
        break;
    case 2:
        if (const std::optional<QStringList> capabilities = parsePmsetCapabilities(output))
            for (const QString& name : *capabilities)
                FUZZ_CHECK(name.size() <= maxToolLine);
        break;
    case 3:
        parsePmsetBattery(output);
        break;
    default:
        parseFdesetupStatus(output);
        break;
    }
    return 0;
}
