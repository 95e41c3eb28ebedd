#pragma once

#include "app/services/bridge_check.h"
#include "toolkit/navigator.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>


namespace toolkit {
class TextLabel;
}

namespace quorvane {

class BridgeLinesView;
class QrCodeView;

// What the last screen shows; the same for a new registration and an existing one.
struct QrScreenArgs {
    QString tenant;
    // The VPN control server (the registration's login server).
    QString server;
    // The mobile app's VPN auth key.
    QString authkey;
    QDateTime expiresAt;
    // This computer's VPN host name; only a new registration has one to show.
    std::optional<QString> routerHostname;
    std::optional<QString> pbxHost;
    std::optional<QString> pbxUser;
    std::optional<int> pbxPort;
    std::optional<QString> pbxAutorecordsPath;
    QString pbxModel;

    friend bool operator==(const QrScreenArgs&, const QrScreenArgs&) = default;
};

// The compact JSON object the mobile app reads from the code: server, authkey, hostname, tenant,
// then the PBX members that are known. UTF-8.
QByteArray mobileQrPayload(const QrScreenArgs& args);

// The instant in the computer's local time, as the language writes a medium date and a 24-hour
// time ("Jan 4, 2027 15:10").
QString localDateTimeText(const QDateTime& instant, const QString& language);

// Loads, on a thread of the pool, what the QR screen's expiry line needs from ICU in this language,
// so that the screen opens without that pause. Call it while the step before the screen runs.
void prepareQrScreen(const QString& language);

// The end of both flows: the QR code for the phone and when its data expires. No controls, no way back.
class QrScreen final : public toolkit::Screen
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QrScreen)
public:
    explicit QrScreen(QrScreenArgs args, QWidget* parent = nullptr);
    // With what the set-up found about the bridge (only a new registration has it): the screen then
    // shows what keeps the bridge up under the code, asking the client and the Mac with these
    // options, and keeps asking about a route that is not live yet.
    QrScreen(QrScreenArgs args, BridgeFindings bridge, BridgeCheckOptions bridgeCheck, QWidget* parent = nullptr);
    ~QrScreen() override;

    const QrScreenArgs& args() const { return m_args; }
    const std::optional<BridgeFindings>& bridge() const { return m_bridge; }

    // What the screen shows of the bridge, as it learns it.
    struct State {
        BridgeReport report;
        bool checking = false;
        bool watchingRoute = false;
        bool keepingAwake = false;
        std::optional<QString> keepAwakeFailure;
    };
    const State& state() const { return m_state; }

protected:
    void retranslate() override;

private:
    QrScreen(QrScreenArgs args, std::optional<BridgeFindings> bridge, BridgeCheckOptions bridgeCheck, QWidget* parent);
    void render();
    QCoro::Task<> checkBridge();
    QCoro::Task<> watchRoute();
    QCoro::Task<> recheckRoute();
    QCoro::Task<> keepAwake();

    const QrScreenArgs m_args;
    const std::optional<BridgeFindings> m_bridge;
    State m_state;
    BridgeCheck* m_check = nullptr;
    toolkit::TextLabel* m_bridgeTitle = nullptr;
    toolkit::TextLabel* m_bridgeChecking = nullptr;
    BridgeLinesView* m_lines = nullptr;
    toolkit::TextLabel* m_connectedAs = nullptr;
    toolkit::TextLabel* m_instruction = nullptr;
    QrCodeView* m_code = nullptr;
    toolkit::TextLabel* m_expires = nullptr;
};

} // namespace quorvane
