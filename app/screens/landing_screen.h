#pragma once

#include "app/app_services.h"
#include "app/models/pbx_scan_outcome.h"
#include "toolkit/navigator.h"

class QPushButton;

namespace toolkit {
class TextLabel;
}

namespace quorvane {

// The values the e-mail entry screen starts from.
struct HomeScreenArgs {
    std::optional<QString> host;
    std::optional<QString> user;
    std::optional<int> port;
    std::optional<QString> autorecordsPath;
    QString model;

    friend bool operator==(const HomeScreenArgs&, const HomeScreenArgs&) = default;
};

// Introduction with the two ways forward: search the network for the PBX, or go on without.
class LandingScreen final : public toolkit::Screen
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LandingScreen)
public:
    LandingScreen(AppServices services, QString model, QWidget* parent = nullptr);

    QString model() const { return m_model; }
    static HomeScreenArgs homeArgsFor(const std::optional<PbxSelection>& selection, const QString& model);

protected:
    void retranslate() override;

private:
    QCoro::Task<> searchPbx();
    void proceedToHome(const PbxScanOutcome& outcome);

    AppServices m_services;
    QString m_model;
    toolkit::TextLabel* m_intro = nullptr;
    toolkit::TextLabel* m_question = nullptr;
    QPushButton* m_search = nullptr;
    QPushButton* m_connect = nullptr;
};

} // namespace quorvane
