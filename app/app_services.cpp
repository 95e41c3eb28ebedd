/*
 * Builds the AppServices used outside tests by wrapping each service function in a lambda. The
 * wrappers capture nothing, so they depend on no screen and no state of this function. Fields not
 * assigned here keep the defaults from the header.
 */
#include "app/app_services.h"

#include "app/services/ftp_login_test.h"
#include "app/services/ftp_recordings_probe.h"
#include "app/services/pbx_scanner.h"
#include "app/utils/local_subnet.h"
#include "app/utils/support_report.h"
#include "build_settings.h"

#include <QLocale>

namespace quorvane {

AppServices defaultAppServices()
{
    AppServices services;
    services.makerSite = QString::fromUtf8(build::makerSite);
    // No TLS configuration of our own: the backend's certificate is checked against the system's CAs.
    services.backend.baseUrl = QString::fromUtf8(build::backendUrl);
    // Asked anew at each call, not stored once when the services are built.
    services.preferredLanguages = [] { return QLocale::system().uiLanguages(); };
    services.detectLocalSubnets = [] { return detectLocalSubnets(); };
    services.scan = [](QString cidr, int port, std::function<void()> onAnalyzing,
                       std::function<void(int, int)> onProgress) {
        return PbxScanner().scan(std::move(cidr), port, std::move(onAnalyzing), std::move(onProgress));
    };
    services.testFtpLogin = [](QString host, int port, QString user, QString password) {
        return testFtpLogin(std::move(host), port, std::move(user), std::move(password));
    };
    services.probeAutoRecordsFolder = [](QString host, int port, QString user, QString password) {
        return probeAutoRecordsFolder(std::move(host), port, std::move(user), std::move(password));
    };
    // This lambda is itself a coroutine, so host lives in the coroutine frame by value across the
    // wait, and without captures nothing refers back to the closure. Only Blocked gives false; a
    // check that ends in another way within its one second gives true.
    services.blockedLanRetry.allowed = [](QString host, int port) -> QCoro::Task<bool> {
        const detail::PortCheck check = co_await detail::checkTcpPort(std::move(host), port, std::chrono::seconds(1));
        co_return check != detail::PortCheck::Blocked;
    };
    services.findExistingBridge = [](TailscaleOptions options) { return findExistingBridge(std::move(options)); };
    services.supportLogFolder = SupportLog::defaultFolder();
    return services;
}

} // namespace quorvane
