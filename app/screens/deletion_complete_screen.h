#pragma once

#include "app/app_services.h"
#include "app/models/pbx_scan_outcome.h"
#include "toolkit/navigator.h"

#include <optional>

class QPushButton;

namespace toolkit {
class TextLabel;
}

namespace quorvane {

// The registration is gone; OK starts again at the e-mail entry with the same PBX.
class DeletionCompleteScreen final : public toolkit::Screen
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeletionCompleteScreen)
public:
    DeletionCompleteScreen(AppServices services, QString email, PbxScanOutcome pbx, QString model,
                           QWidget* parent = nullptr);

protected:
    void retranslate() override;

private:
    void returnToStart();

    AppServices m_services;
    const QString m_email;
    const PbxScanOutcome m_outcome;
    const QString m_model;

    toolkit::TextLabel* m_heading = nullptr;
    toolkit::TextLabel* m_message = nullptr;
    QPushButton* m_ok = nullptr;
};

} // namespace quorvane
