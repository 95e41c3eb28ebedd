#include "app/screens/progress_screen.h"

#include "app/l10n/app_localizations.h"
#include "app/screens/approval_guide.h"
#include "app/screens/bridge_lines_view.h"
#include "app/screens/qr_screen.h"
#include "app/screens/support_details.h"
#include "app/services/api_service.h"
#include "app/services/event_waiter.h"
#include "app/utils/human_units.h"
#include "toolkit/accessibility.h"
#include "toolkit/app_bar.h"
#include "toolkit/theme.h"
#include "toolkit/widgets.h"

#include <QBasicTimer>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimerEvent>
#include <QVBoxLayout>

namespace quorvane {

using toolkit::makeLabel;
using toolkit::theme::Icon;
namespace colors = toolkit::theme::color;

namespace {

// The installer's settings with the download's progress reported to the screen while it is shown.
TailscaleOptions withDownloadLine(TailscaleOptions options, ProgressScreen* screen)
{
    QPointer<ProgressScreen> self(screen);
    options.onDownloadProgress = [self](const DownloadProgress& progress) {
        if (self)
            self->showDownloadProgress(progress);
    };
    return options;
}

// The bar at the top: the fraction when the total is known, else a short segment that moves on
// once a second. The style's busy animation repaints some 60 times a second, which keeps the app
// awake through an approval wait of minutes; this one is the only drawing while nothing happens
// (each step also wakes the window system's connection: bench/progress).
class CalmProgressBar final : public QProgressBar
{
public:
    using QProgressBar::QProgressBar;

    // Known: the fraction done (0 to 1); nothing: running, how far unknown.
    void setFraction(std::optional<double> fraction)
    {
        if (fraction) {
            setRange(0, 1000);
            setValue(int(std::clamp(*fraction, 0.0, 1.0) * 1000));
        } else if (maximum() != 0) {
            setRange(0, 0);
            update();
        }
        syncTimer();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF track = rect();
        const qreal radius = track.height() / 2;
        painter.setBrush(colors::secondaryContainer);
        painter.drawRoundedRect(track, radius, radius);
        QRectF chunk = track;
        if (maximum() > 0)
            chunk.setWidth(track.width() * value() / maximum());
        else
            chunk = segment();
        painter.setBrush(colors::primary);
        painter.drawRoundedRect(chunk, radius, radius);
    }
    void timerEvent(QTimerEvent* event) override
    {
        if (event->timerId() != m_timer.timerId())
            return QProgressBar::timerEvent(event);
        // Only where the segment was and where it goes.
        update(segment().toAlignedRect());
        m_step = (m_step + 1) % segmentParts;
        update(segment().toAlignedRect());
    }
    void showEvent(QShowEvent* event) override
    {
        QProgressBar::showEvent(event);
        syncTimer();
    }
    void hideEvent(QHideEvent* event) override
    {
        QProgressBar::hideEvent(event);
        syncTimer();
    }

private:
    static constexpr int segmentParts = 5;

    QRectF segment() const
    {
        const qreal width = qreal(rect().width()) / segmentParts;
        return QRectF(width * m_step, 0, width, rect().height());
    }

    void syncTimer()
    {
        const bool moving = maximum() == 0 && isVisible();
        if (moving && !m_timer.isActive())
            m_timer.start(1000, Qt::CoarseTimer, this);
        else if (!moving)
            m_timer.stop();
    }

    QBasicTimer m_timer;
    int m_step = 0;
};

// A small dot in the primary colour: the step under way.
QPixmap runningMark(qreal devicePixelRatio)
{
    QPixmap pixmap(QSize(18, 18) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors::primary);
    painter.drawEllipse(QPointF(9, 9), 4, 4);
    return pixmap;
}

QString downloadLine(const AppLocalizations& texts, const DownloadProgress& progress, const QLocale& locale)
{
    return texts.downloadProgress(formatBytes(progress.received, locale),
                                  progress.total ? formatBytes(*progress.total, locale) : QString(),
                                  progress.bytesPerSecond > 0 ? formatRate(progress.bytesPerSecond, locale) : QString(),
                                  progress.left ? std::optional<qint64>(progress.left->count()) : std::nullopt);
}

// Clicks on a check box's words toggle it, as on its own text.
class ToggleOnClick final : public QObject
{
public:
    ToggleOnClick(QWidget* words, QCheckBox* box) : QObject(words), m_box(box) { words->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonRelease && m_box->isEnabled() &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_box->toggle();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QCheckBox* m_box;
};

// The person's choice as the install starts: the offer, if it is there and left on. pmset was
// asked as the run began; on the rare Mac where it has not answered yet, the install waits for it
// (its own limit bounds that), so one password still does both.
QCoro::Task<std::optional<InstallKeepAwake>> keepAwakeAnswer(QPointer<ProgressScreen> screen, int run,
                                                             QString installPrompt, QStringList alsoPrompts,
                                                             std::chrono::milliseconds limit)
{
    EventWaiterPtr waiter = makeEventWaiter();
    if (screen)
        waiter->watch(screen.data(), &ProgressScreen::keepAwakeChecked);
    const QDeadlineTimer deadline(limit);
    while (screen && screen->state().run == run && !screen->state().keepAwakeChecked && !deadline.hasExpired())
        co_await waiter->until(deadline);
    if (!screen || screen->state().run != run || !screen->state().keepAwakeOffer || !screen->state().keepAwakeChosen)
        co_return std::nullopt;
    const detail::KeepAwakeCommand command = *screen->state().keepAwakeOffer;
    co_return InstallKeepAwake{command, installPrompt + u' ' + alsoPrompts.value(command.autorestart ? 1 : 0)};
}

} // namespace

QString installEventMessage(const AppLocalizations& texts, const InstallEvent& event)
{
    const QString message = event.message.value_or(QString());
    switch (event.stage) {
    case InstallStage::downloading:
        return texts.installDownloading();
    case InstallStage::installing:
        return event.needsAdmin ? texts.installInstallingAdmin() : texts.installInstalling();
    case InstallStage::waitingForService:
        return texts.installWaitingForService();
    case InstallStage::connecting:
        return texts.installConnecting(message);
    case InstallStage::advertisingRoutes:
        return texts.installAdvertisingRoutes(message);
    case InstallStage::done:
        return texts.installDone();
    case InstallStage::error:
        // The whole description stays in Copy details.
        return texts.installError(personText(message));
    case InstallStage::clientFound:
        return texts.installClientFound();
    case InstallStage::awaitingApproval:
        return texts.installAwaitingApproval();
    }
    return message;
}

QString failureAdviceFor(const AppLocalizations& texts, FailureKind kind, ClientKind conflict)
{
    if (conflict == ClientKind::appStore)
        return texts.clientConflictAppStore();
    if (conflict == ClientKind::openSourceDaemon)
        return texts.clientConflictDaemon();
    return texts.failureAdvice(kind);
}

const ApprovalGuidance* shownGuidance(const QList<InstallEvent>& events)
{
    if (events.isEmpty() || !events.last().approval)
        return nullptr;
    const InstallStage stage = events.last().stage;
    return stage == InstallStage::awaitingApproval || stage == InstallStage::error ? &*events.last().approval : nullptr;
}

void addInstallEvent(QList<InstallEvent>& events, const InstallEvent& event)
{
    if (event.stage == InstallStage::awaitingApproval && !events.isEmpty() &&
        events.last().stage == InstallStage::awaitingApproval)
        events.last() = event;
    else
        events.append(event);
}

ProgressScreen::ProgressScreen(AppServices services, ProvisionResult provision, QString email, PbxScanOutcome pbx,
                               QString model, QWidget* parent)
    : Screen(parent), m_services(std::move(services)), m_provision(std::move(provision)), m_email(std::move(email)),
      m_outcome(std::move(pbx)), m_model(std::move(model)),
      m_tailscale(new TailscaleService(withDownloadLine(m_services.installer, this), this)),
      m_api(new ApiService(m_services.backend, this)), m_bridge(new BridgeCheck(m_services.bridgeCheck, this))
{
    setObjectName(QStringLiteral("progressScreen"));
    auto* body = new toolkit::ScrollColumn(480, this);
    m_body = body;
    QVBoxLayout* column = body->column();
    QWidget* content = body->content();

    auto* bar = new CalmProgressBar(content);
    m_progress = bar;
    m_progress->setObjectName(QStringLiteral("progressBar"));
    m_progress->setTextVisible(false);
    bar->setFraction(std::nullopt);
    m_symbol = new QLabel(content);
    m_symbol->setObjectName(QStringLiteral("symbol"));
    m_symbol->setAlignment(Qt::AlignCenter);
    m_status = makeLabel(QStringLiteral("titleMedium"), content);
    m_status->setObjectName(QStringLiteral("statusText"));
    toolkit::setAlert(m_status, false);
    auto* rows = new QWidget(content);
    rows->setObjectName(QStringLiteral("eventRows"));
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 8, 0, 0);
    m_rows->setSpacing(8);
    m_guide = new ApprovalGuide(content);
    m_openSettings = m_guide->openButton();
    m_advice = makeLabel(QString(), content, Qt::AlignLeft | Qt::AlignVCenter);
    m_advice->setObjectName(QStringLiteral("failureAdvice"));
    m_advice->setContentsMargins(26, 0, 0, 0);
    m_advice->hide();
    // Smaller, in the secondary colour, indented to the rows' text.
    m_downloadLine = makeLabel(QStringLiteral("secondary"), content, Qt::AlignLeft);
    m_downloadLine->setObjectName(QStringLiteral("downloadProgress"));
    m_downloadLine->setContentsMargins(26, 0, 0, 0);
    m_downloadLine->hide();
    // A check box whose words wrap: its own text would run past the column in Greek. The words
    // toggle it as its own text would, and its name is theirs.
    m_keepAwakeRow = new QWidget(content);
    m_keepAwakeRow->setObjectName(QStringLiteral("keepAwakeRow"));
    auto* offerLayout = new QHBoxLayout(m_keepAwakeRow);
    offerLayout->setContentsMargins(26, 0, 0, 0);
    offerLayout->setSpacing(8);
    m_keepAwake = new QCheckBox(m_keepAwakeRow);
    m_keepAwake->setObjectName(QStringLiteral("keepAwakeOffer"));
    m_keepAwakeText = makeLabel(QString(), m_keepAwakeRow, Qt::AlignLeft | Qt::AlignVCenter);
    m_keepAwakeText->setObjectName(QStringLiteral("keepAwakeText"));
    new ToggleOnClick(m_keepAwakeText, m_keepAwake);
    offerLayout->addWidget(m_keepAwake, 0, Qt::AlignTop);
    offerLayout->addWidget(m_keepAwakeText, 1);
    m_keepAwakeRow->hide();
    m_routeRow = new QWidget(content);
    m_routeRow->setObjectName(QStringLiteral("routeRow"));
    auto* routeLayout = new QHBoxLayout(m_routeRow);
    routeLayout->setContentsMargins(0, 0, 0, 0);
    routeLayout->setSpacing(8);
    m_routeMark = new QLabel(m_routeRow);
    m_routeMark->setObjectName(QStringLiteral("routeMark"));
    toolkit::setAccessibleRole(m_routeMark, QAccessible::Graphic);
    m_routeText = makeLabel(QString(), m_routeRow, Qt::AlignLeft | Qt::AlignVCenter);
    m_routeText->setObjectName(QStringLiteral("routeText"));
    routeLayout->addWidget(m_routeMark, 0, Qt::AlignTop);
    routeLayout->addWidget(m_routeText, 1);
    m_routeRow->hide();
    m_copyDetails = makeCopyDetailsButton(content);
    m_retry = toolkit::makeButton(toolkit::ButtonKind::Filled, QString(), content);
    m_retry->setObjectName(QStringLiteral("retry"));

    column->addWidget(m_progress);
    column->addSpacing(8);
    column->addWidget(m_symbol);
    column->addWidget(m_status);
    column->addWidget(rows);
    column->addWidget(m_routeRow);
    column->addWidget(m_downloadLine);
    column->addWidget(m_keepAwakeRow);
    column->addWidget(m_advice);
    // The way on right under the failure, in view without scrolling; the guidance follows.
    column->addWidget(m_copyDetails, 0, Qt::AlignHCenter);
    column->addWidget(m_retry, 0, Qt::AlignHCenter);
    column->addWidget(m_guide);
    column->addStretch(1);
    setBody(body);
    // Tab goes as the eye does: the way on, then the guidance below it.
    setTabOrder(m_copyDetails, m_retry);
    setTabOrder(m_retry, m_openSettings);

    connect(m_retry, &QPushButton::clicked, this, [this] { run(); });
    connect(m_openSettings, &QPushButton::clicked, this, [this] { openSettings(); });
    connect(m_copyDetails, &QPushButton::clicked, this, [this] { copyDetails(this, m_state.details); });
    connect(m_keepAwake, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_state.keepAwakeFixed)
            m_state.keepAwakeChosen = on;
    });
    render();
}

ProgressScreen::~ProgressScreen()
{
    m_api->dispose();
}

QWidget* ProgressScreen::initialFocus() const
{
    // The way on, not "Copy details" above it; while the person is asked to act, their first step.
    if (m_state.failed)
        return m_retry;
    return shownGuidance(m_state.events) ? m_openSettings : Screen::initialFocus();
}

QStringList ProgressScreen::failureDetails(const AppLocalizations& texts, QStringList errors) const
{
    SupportReport report;
    report.step = SupportStep::install;
    report.errors = std::move(errors);
    report.answers << QStringLiteral("Package: ") + m_services.installer.packageUrl.toString(QUrl::RemoveUserInfo);
    // The steps that went well; the failure itself leads the errors, and what the program printed
    // (capped) follows them, since the failure's own text holds a few hundred characters of it.
    for (const InstallEvent& event : m_state.events)
        if (event.stage != InstallStage::error)
            report.answers << installEventMessage(texts, event);
    for (const InstallEvent& event : m_state.events)
        if (event.stage == InstallStage::error && !event.output.isEmpty())
            report.answers << QStringLiteral("Program output: ") + event.output;
    // What the system said about the approval it waits for.
    if (const ApprovalGuidance* guidance = shownGuidance(m_state.events)) {
        report.answers << QStringLiteral("macOS: %1").arg(guidance->macOSMajor);
        report.answers << QStringLiteral("System extension: ") +
                              (guidance->extensionLine.isEmpty() ? QStringLiteral("not listed by systemextensionsctl")
                                                                 : guidance->extensionLine);
    }
    // How far the download got, in the figures the screen showed.
    if (m_state.download)
        report.answers << QStringLiteral("Download: ") +
                              downloadLine(texts, *m_state.download, QLocale(texts.localeName()));
    return recordFailure(m_services.supportLogFolder, report,
                         SupportSecrets{m_provision.routerAuthKey, m_provision.mobileAuthKey});
}

void ProgressScreen::showEvent(QShowEvent* event)
{
    Screen::showEvent(event);
    // The first run starts once, before the first frame; being shown again starts nothing.
    if (!m_state.started && isShown() && AppLocalizations::of(this)) {
        m_state.started = true;
        run();
    }
}

void ProgressScreen::retranslate()
{
    render();
}

void ProgressScreen::showDownloadProgress(const DownloadProgress& progress)
{
    if (!m_state.running)
        return;
    m_state.download = progress;
    render();
}

void ProgressScreen::render()
{
    const AppLocalizations* l10n = AppLocalizations::of(this);
    if (!l10n)
        return;
    appBar()->setTitle(l10n->productName());
    m_progress->setVisible(!m_state.failed);
    // A new picture lays the screen out again: only when it changes.
    if (m_symbolFailed != m_state.failed) {
        m_symbolFailed = m_state.failed;
        m_symbol->setPixmap(m_state.failed ? toolkit::theme::icon(Icon::Error, colors::error).pixmap(56, 56)
                                           : toolkit::theme::icon(Icon::Sync, colors::primary).pixmap(56, 56));
    }
    m_status->setText(m_state.statusText.value_or(l10n->preparing()));
    // While the download's total is known, how far it has got; else the calm run of the segment.
    const bool downloading = !m_state.failed && !m_state.events.isEmpty() &&
                             m_state.events.last().stage == InstallStage::downloading && m_state.download;
    std::optional<double> fraction;
    if (downloading && m_state.download->total && *m_state.download->total > 0)
        fraction = double(m_state.download->received) / double(*m_state.download->total);
    static_cast<CalmProgressBar*>(m_progress)->setFraction(fraction);
    // The bar says what it waits for. A failure is read out once: by its red row where there is one,
    // else by the status line.
    m_progress->setAccessibleName(m_status->fullText());
    const bool failedRow = !m_state.events.isEmpty() && m_state.events.last().stage == InstallStage::error;
    toolkit::setAlert(m_status, m_state.failed && !failedRow);

    // One row per event: a mark (the check for a step done, a dot for the one under way, a red cross
    // for the failure), and its line.
    while (m_rowWidgets.size() > m_state.events.size())
        delete m_rowWidgets.takeLast();
    while (m_rowWidgets.size() < m_state.events.size()) {
        auto* row = new QWidget(m_rows->parentWidget());
        row->setObjectName(QStringLiteral("eventRow"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* mark = new QLabel(row);
        mark->setObjectName(QStringLiteral("eventMark"));
        auto* text = makeLabel(QString(), row, Qt::AlignLeft | Qt::AlignVCenter);
        text->setObjectName(QStringLiteral("eventText"));
        // Rows are made afresh for each run, so a row's stage never changes; the failure's row is
        // an alert, with its words in place before it shows.
        const InstallEvent& event = m_state.events.at(m_rowWidgets.size());
        const bool failed = event.stage == InstallStage::error;
        toolkit::setAlert(text, failed);
        text->setText(installEventMessage(*l10n, event));
        toolkit::setAccessibleRole(mark, QAccessible::Graphic);
        mark->setFixedSize(18, 18);
        layout->addWidget(mark, 0, Qt::AlignTop);
        layout->addWidget(text, 1);
        m_rows->addWidget(row);
        // Now, not on the layout's queued show: the row and the status line change together.
        row->show();
        m_rowWidgets.append(row);
    }
    // The words again, for a new language, and each mark as its step now stands: the newest row of a
    // run under way is the step in progress, every row before it is done.
    for (qsizetype i = 0; i < m_state.events.size(); ++i) {
        QWidget* row = m_rowWidgets.at(i);
        const InstallEvent& event = m_state.events.at(i);
        row->findChild<toolkit::TextLabel*>(QStringLiteral("eventText"))->setText(installEventMessage(*l10n, event));
        StepMark step = StepMark::done;
        if (event.stage == InstallStage::error)
            step = StepMark::failed;
        else if (i == m_state.events.size() - 1 && m_state.running && event.stage != InstallStage::done)
            step = StepMark::running;
        auto* mark = row->findChild<QLabel*>(QStringLiteral("eventMark"));
        // A new picture only when the step's state changes.
        if (mark->property("mark") != int(step)) {
            mark->setProperty("mark", int(step));
            if (step == StepMark::failed)
                mark->setPixmap(toolkit::theme::icon(Icon::Close, colors::error).pixmap(18, 18));
            else if (step == StepMark::done)
                mark->setPixmap(toolkit::theme::icon(Icon::Check, colors::success).pixmap(18, 18));
            else
                mark->setPixmap(runningMark(devicePixelRatioF()));
        }
        mark->setAccessibleName(step == StepMark::failed ? l10n->stepFailed()
                                : step == StepMark::done ? l10n->stepDone()
                                                         : l10n->stepRunning());
    }

    // Under the downloading row, while it is the newest.
    m_downloadLine->setVisible(downloading);
    if (downloading)
        m_downloadLine->setText(downloadLine(*l10n, *m_state.download, QLocale(l10n->localeName())));

    // Under the failure: what happened and what to do now.
    const ClientKind conflict = m_state.events.isEmpty() ? ClientKind::none : m_state.events.last().conflict;
    if (m_state.failed)
        m_advice->setText(failureAdviceFor(*l10n, m_state.failure, conflict));
    m_advice->setVisible(m_state.failed);

    renderGuidance(*l10n);
    renderBridge(*l10n);
    m_copyDetails->setVisible(m_state.failed);
    retranslateCopyDetails(m_copyDetails, *l10n);
    m_retry->setText(l10n->retryButton());
    m_retry->setVisible(m_state.failed);
    m_retry->setEnabled(m_state.failed && !m_state.running);
    settleFocus();
}

void ProgressScreen::renderBridge(const AppLocalizations& texts)
{
    // The offer stays in view, fixed, once the install has started: the person sees what was chosen.
    m_keepAwakeText->setText(texts.keepAwakeOffer());
    m_keepAwake->setAccessibleName(texts.keepAwakeOffer());
    m_keepAwake->setChecked(m_state.keepAwakeChosen);
    m_keepAwake->setEnabled(!m_state.keepAwakeFixed);
    m_keepAwakeText->setEnabled(!m_state.keepAwakeFixed);
    m_keepAwakeRow->setVisible(m_state.keepAwakeOffer && m_state.downloadStarted && !m_state.failed);

    const bool shown = !m_state.failed && (m_state.checkingRoute || m_state.route);
    if (shown) {
        if (m_state.route) {
            QString text = bridgeLineText(texts, m_state.route->route);
            if (m_state.route->pbx)
                text += u' ' + bridgeLineText(texts, *m_state.route->pbx);
            m_routeText->setText(text);
            BridgeLineState state = m_state.route->route.state;
            if (m_state.route->pbx && m_state.route->pbx->state != BridgeLineState::done &&
                state == BridgeLineState::done)
                state = m_state.route->pbx->state;
            m_routeMark->setPixmap(bridgeMark(state));
            m_routeMark->setProperty("state", int(state));
            m_routeMark->setAccessibleName(state == BridgeLineState::done          ? texts.stepDone()
                                           : state == BridgeLineState::needsPerson ? texts.bridgeStateNeedsAttention()
                                                                                   : texts.bridgeStateUnknown());
        } else {
            // Under way, as the step rows above it show theirs.
            m_routeText->setText(texts.bridgeRouteChecking(m_state.checkedRoute));
            m_routeMark->setPixmap(runningMark(devicePixelRatioF()));
            m_routeMark->setAccessibleName(texts.stepRunning());
        }
    }
    m_routeRow->setVisible(shown);
}

void ProgressScreen::renderGuidance(const AppLocalizations& texts)
{
    const ApprovalGuidance* guidance = shownGuidance(m_state.events);
    // After the wait ran out nothing goes on by itself: Retry does.
    m_guide->render(texts, guidance, m_state.failed, m_state.openSettingsFailed);
    if (!guidance)
        m_state.openSettingsFailed = false;
}

QCoro::Task<> ProgressScreen::openSettings()
{
    const ApprovalGuidance* guidance = shownGuidance(m_state.events);
    if (!guidance)
        co_return;
    const QUrl pane = guidance->pane;
    QPointer<ProgressScreen> self(this);
    const bool opened = co_await m_tailscale->openSettingsPane(pane);
    if (!self)
        co_return;
    m_state.openSettingsFailed = !opened;
    render();
}

QCoro::Task<> ProgressScreen::offerKeepAwake(int run)
{
    // Offered only where it changes something: a Mac that sleeps on its adapter.
    QPointer<ProgressScreen> self(this);
    auto reading = m_bridge->sleepLine();
    const BridgeLine sleep = co_await reading;
    if (!self || m_state.run != run)
        co_return;
    std::optional<detail::KeepAwakeCommand> command;
    if (sleep.action == BridgeAction::keepAwake) {
        auto asking = m_bridge->keepAwakeCommand();
        command = co_await asking;
        if (!self || m_state.run != run)
            co_return;
    }
    m_state.keepAwakeOffer = command;
    m_state.keepAwakeChecked = true;
    render();
    Q_EMIT keepAwakeChecked();
}

QCoro::Task<> ProgressScreen::run()
{
    // Retry pressed twice, or Enter on it while a run starts, starts one run.
    if (m_state.running || !isShown())
        co_return;
    // The run's texts come from the set of its start; the root may replace that set meanwhile.
    const std::unique_ptr<AppLocalizations> texts =
        lookupAppLocalizations(QLocale(AppLocalizations::of(this)->localeName()));
    const AppLocalizations* l10n = texts.get();
    prepareQrScreen(l10n->localeName());
    QPointer<ProgressScreen> self(this);
    m_state.running = true;
    m_state.failed = false;
    m_state.events.clear();
    m_state.details.clear();
    m_state.download.reset();
    m_state.failure = FailureKind::unknown;
    m_state.keepAwakeOffer.reset();
    // keepAwakeChosen is left as it is: the person's choice stands for this screen's life, and
    // Retry does not turn it back on.
    m_state.keepAwakeFixed = false;
    m_state.checkingRoute = false;
    m_state.route.reset();
    m_state.keepAwakeChecked = false;
    m_state.downloadStarted = false;
    const int runNumber = ++m_state.run;
    m_state.statusText = l10n->preparing();
    render();
    // Side by side with the run: the answer is there when the download starts.
    offerKeepAwake(runNumber);

    // Copies: the screen may be gone after any wait below.
    const QString email = m_email;
    ApiService* api = m_api;
    try {
        const QList<LocalSubnet> local = co_await m_services.detectLocalSubnets();
        if (!self || !self->isShown())
            co_return;
        // The computer's own /24 that holds the PBX, else the one searched, wins over what the
        // backend saw: with several networks, only that one gives the phone a route to the PBX.
        const QString routes =
            advertisedRoute(local, m_outcome.host(), m_outcome.searchedSubnet, m_provision.pbxSubnetCidr);

        auto stream = m_tailscale->installAndConnect(ConnectRequest{
            .routes = routes,
            .authKey = m_provision.routerAuthKey,
            .hostname = m_provision.routerHostname(),
            .loginServer = m_provision.loginServer,
            .connectPrompt = l10n->connectPrompt(),
            .installPrompt = l10n->installPrompt(),
            // A screen left during the wait for the person's approval stops the polling.
            .stillWanted = [self] { return self && self->isShown(); },
            .keepAwakeOnInstall =
                [self, runNumber, prompt = l10n->installPrompt(),
                 also = QStringList{l10n->alsoKeepAwakePrompt(false), l10n->alsoKeepAwakePrompt(true)},
                 limit = 2 * m_services.bridgeCheck.toolTimeout + std::chrono::seconds(1)] {
                    return keepAwakeAnswer(self, runNumber, prompt, also, limit);
                },
        });
        auto it = co_await stream.begin();
        while (it != stream.end()) {
            if (!self || !self->isShown())
                co_return;
            const InstallEvent event = *it;
            addInstallEvent(m_state.events, event);
            m_state.statusText = installEventMessage(*l10n, event);
            // While the package downloads, the offer to keep the Mac awake as well; what is
            // chosen when the install starts is what root does.
            if (event.stage == InstallStage::downloading)
                m_state.downloadStarted = true;
            else if (event.stage == InstallStage::installing)
                m_state.keepAwakeFixed = true;
            if (event.stage == InstallStage::error) {
                m_state.failed = true;
                m_state.running = false;
                m_state.failure = failureKind(event.error);
                m_state.details = failureDetails(*l10n, {*m_state.statusText, event.message.value_or(QString())});
                render();
                // From the guidance's button, which stays, to the way on; in view, should the steps
                // push it below the window's edge.
                if (window()->focusWidget() == m_openSettings)
                    m_retry->setFocus(Qt::OtherFocusReason);
                else
                    offerFocus(m_retry);
                if (m_retry->hasFocus())
                    m_body->ensureWidgetVisible(m_retry);
                co_return;
            }
            render();
            if (event.stage == InstallStage::done) {
                try {
                    co_await api->syncRoutes(email);
                } catch (...) {
                    // Best effort: the backend approves the routes on its own in time.
                }
                if (!self || !self->isShown())
                    co_return;
                // The route proven live before the code: the phone reaches nothing through a
                // route the control server has not made this Mac's yet.
                const BridgeTarget target{clientProgram(m_services.installer), routes, m_outcome.host(),
                                          m_outcome.port()};
                m_state.checkingRoute = true;
                m_state.checkedRoute = routes;
                render();
                auto proving = m_bridge->waitForRoute(target);
                RouteFinding finding = co_await proving;
                if (!self || !self->isShown())
                    co_return;
                m_state.checkingRoute = false;
                m_state.route = finding;
                m_state.running = false;
                render();
                navigator()->replaceAll(new QrScreen(
                    QrScreenArgs{
                        .tenant = m_provision.tenant,
                        .server = m_provision.loginServer,
                        .authkey = m_provision.mobileAuthKey,
                        .expiresAt = m_provision.expiresAt,
                        .routerHostname = m_provision.routerHostname(),
                        .pbxHost = m_outcome.host(),
                        .pbxUser = m_outcome.user(),
                        .pbxPort = m_outcome.port(),
                        .pbxAutorecordsPath = m_outcome.autorecordsPath(),
                        .pbxModel = m_model,
                    },
                    BridgeFindings{target, std::move(finding)}, m_services.bridgeCheck, navigator()));
                co_return;
            }
            co_await ++it;
        }
        // A stream that ends without done or error leaves the screen as it is.
        if (self)
            m_state.running = false;
    } catch (...) {
        if (!self || !self->isShown())
            co_return;
        const QString cause = describeFailure(std::current_exception());
        m_state.statusText = l10n->unexpectedError(personText(cause));
        m_state.failed = true;
        m_state.running = false;
        m_state.failure = failureKind(std::current_exception());
        m_state.details = failureDetails(*l10n, {*m_state.statusText, cause});
        render();
    }
}

} // namespace quorvane
