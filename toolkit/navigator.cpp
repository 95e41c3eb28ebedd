#include "toolkit/navigator.h"

#include "toolkit/accessibility.h"
#include "toolkit/app_bar.h"
#include "toolkit/snack_bar.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QStackedLayout>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>

namespace toolkit {

namespace {

// A control the person can reach and use right now (or will, once the window shows).
bool isAvailable(const QWidget* widget)
{
    return widget && widget->isEnabled() && widget->isVisibleTo(widget->window());
}

} // namespace

// ---- Screen --------------------------------------------------------------------------------

Screen::Screen(QWidget* parent) : QWidget(parent), m_appBar(new AppBar(this)), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(m_appBar);
    setAutoFillBackground(true);
    installAccessibility();
    connect(m_appBar, &AppBar::backRequested, this, [this] {
        if (m_navigator && m_navigator->top() == this)
            m_navigator->back();
    });
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        connect(app, &QApplication::focusChanged, this, &Screen::trackFocus);
}

Screen::~Screen() = default;

bool Screen::isShown() const
{
    return m_navigator && m_navigator->contains(this);
}

void Screen::pop(std::any result)
{
    if (m_navigator && m_navigator->top() == this)
        m_navigator->pop(std::move(result));
}

void Screen::showSnackBar(const QString& text, std::chrono::milliseconds duration)
{
    if (m_navigator)
        m_navigator->snackBar()->showMessage(text, duration);
}

void Screen::setBody(QWidget* body)
{
    if (m_layout->count() > 1)
        delete m_layout->takeAt(1)->widget();
    m_layout->addWidget(body, 1);
}

bool Screen::event(QEvent* event)
{
    // Texts come from the set installed above us, so read them once we have a place in the tree.
    if (event->type() == QEvent::ParentChange)
        retranslate();
    // Started while the first frame is drawn, to run a frame after it: a zero timer started any
    // earlier would run before the repaint, which Qt posts at a lower priority, and one started
    // here would run straight after it, before the window system's events get their turn.
    if (event->type() == QEvent::Paint && !m_afterFirstFrame.empty() && !std::exchange(m_afterFirstFrameQueued, true))
        QTimer::singleShot(16, this, &Screen::runAfterFirstFrame);
    return QWidget::event(event);
}

void Screen::afterFirstFrame(std::function<void()> work)
{
    m_afterFirstFrame.push_back(std::move(work));
    QTimer::singleShot(100, this, &Screen::runAfterFirstFrame);
}

void Screen::runAfterFirstFrame()
{
    m_afterFirstFrameQueued = false;
    for (const std::function<void()>& work : std::exchange(m_afterFirstFrame, {}))
        work();
}

void Screen::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void Screen::keyPressEvent(QKeyEvent* event)
{
    // Keys the focused control did not use come up here; menus and the confirmation dialog are
    // not inside a screen, so their Escape never does.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && m_navigator &&
        m_navigator->top() == this && m_navigator->canPop()) {
        m_navigator->back();
        return;
    }
    QWidget::keyPressEvent(event);
}

QWidget* Screen::initialFocus() const
{
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && !m_appBar->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() &&
            w->isEnabled() && w->isVisibleTo(this))
            return w;
    }
    return nullptr;
}

void Screen::arrive()
{
    QWidget* target = m_savedFocus && isAncestorOf(m_savedFocus) && isAvailable(m_savedFocus) ? m_savedFocus.data()
                                                                                              : initialFocus();
    m_savedFocus = nullptr;
    m_displaced = nullptr;
    (target ? target : this)->setFocus(Qt::OtherFocusReason);
}

void Screen::rememberFocus()
{
    QWidget* focused = window()->focusWidget();
    m_savedFocus = focused && isAncestorOf(focused) ? focused : nullptr;
}

void Screen::trackFocus(QWidget* old, QWidget* now)
{
    if (m_holdingFocus || !m_navigator || m_navigator->top() != this || !isVisible())
        return;
    // Qt moves the focus on by itself when the focused control is hidden or disabled, often to one
    // that acts (the back button), where a second Enter meant for the control would land. The
    // screen holds the focus instead until the control is back.
    if (old && old != this && isAncestorOf(old) && !isAvailable(old)) {
        m_displaced = old;
        m_holdingFocus = true;
        setFocus(Qt::OtherFocusReason);
        m_holdingFocus = false;
        return;
    }
    // Moved on purpose: that is where the person wants it.
    if (now && now != this)
        m_displaced = nullptr;
}

bool Screen::focusIsIdle() const
{
    const QWidget* current = window()->focusWidget();
    return !current || current == this || !isAvailable(current);
}

void Screen::offerFocus(QWidget* widget)
{
    if (!widget || !m_navigator || m_navigator->top() != this || !isAncestorOf(widget) || !isAvailable(widget))
        return;
    if (!focusIsIdle())
        return;
    widget->setFocus(Qt::OtherFocusReason);
    m_displaced = nullptr;
}

void Screen::settleFocus()
{
    offerFocus(m_displaced && isAncestorOf(m_displaced) && isAvailable(m_displaced) ? m_displaced.data()
                                                                                     : initialFocus());
}

// ---- Navigator -----------------------------------------------------------------------------

struct Navigator::Route {
    Screen* screen = nullptr;
    bool done = false;
    std::any result;
    std::coroutine_handle<> waiter;
};

struct Navigator::RouteAwaiter {
    std::shared_ptr<Route> route;
    bool await_ready() const noexcept { return route->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { route->waiter = handle; }
    std::any await_resume() { return std::move(route->result); }
};

Navigator::Navigator(QWidget* parent)
    : QWidget(parent), m_layout(new QStackedLayout(this)), m_snackBar(new SnackBar(this)),
      m_guardTimer(new QTimer(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_guardTimer->setSingleShot(true);
    connect(m_guardTimer, &QTimer::timeout, this, &Navigator::endInputGuard);
}

Navigator::~Navigator()
{
    m_holdingRepeats = false;
    endInputGuard();
    // Nothing is shown any more; waiting coroutines resume with no value and see that.
    const auto stack = m_stack;
    m_stack.clear();
    for (Screen* screen : stack)
        screen->m_navigator = nullptr;
    auto routes = std::move(m_routes);
    for (auto& route : routes) {
        route->done = true;
        if (auto waiter = std::exchange(route->waiter, {}))
            waiter.resume();
    }
}

bool Navigator::contains(const Screen* screen) const
{
    return std::find(m_stack.cbegin(), m_stack.cend(), screen) != m_stack.cend();
}

void Navigator::attach(Screen* screen)
{
    screen->m_navigator = this;
    // A screen built under us is not moved, so no ParentChange gives it its texts: give them here.
    // Building there is the cheaper way: moving a screen into the window restyles its whole tree.
    const bool builtHere = screen->parentWidget() == this;
    m_layout->addWidget(screen);
    if (builtHere)
        screen->retranslate();
}

void Navigator::finishRemoval(Screen* screen, std::any result)
{
    // Called once the stack no longer holds the screen, so a resumed waiter sees the new stack.
    m_layout->removeWidget(screen);
    screen->hide();
    // Not in the same turn as the next screen's first frame: taking a screen apart is work nobody
    // sees. Late results still find it gone soon after.
    QTimer::singleShot(100, screen, &QObject::deleteLater);

    const auto it =
        std::find_if(m_routes.begin(), m_routes.end(), [screen](const auto& r) { return r->screen == screen; });
    if (it == m_routes.end())
        return;
    const std::shared_ptr<Route> route = *it;
    m_routes.erase(it);
    route->done = true;
    route->result = std::move(result);
    if (auto waiter = std::exchange(route->waiter, {}))
        waiter.resume();
}

void Navigator::afterChange()
{
    if (Screen* current = top()) {
        m_layout->setCurrentWidget(current);
        for (Screen* screen : std::as_const(m_stack))
            screen->appBar()->setBackVisible(screen != m_stack.first());
    }
    if (top() != m_shownTop) {
        m_shownTop = top();
        if (m_shownTop) {
            guardInput();
            m_holdingRepeats = true;
            updateFilter();
            m_shownTop->arrive();
        }
    }
    m_snackBar->raise();
}

void Navigator::guardInput()
{
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    if (interval <= 0) {
        endInputGuard();
        return;
    }
    // A monotonic deadline: the timer only takes the filter away, it does not decide.
    m_guardUntil = QDeadlineTimer(interval, Qt::PreciseTimer);
    m_guardTimer->start(interval);
    m_guarding = true;
    updateFilter();
}

void Navigator::endInputGuard()
{
    m_guardTimer->stop();
    m_guarding = false;
    updateFilter();
}

void Navigator::updateFilter()
{
    // Only while guarding, so ordinary input never passes through us.
    const bool wanted = m_guarding || m_holdingRepeats;
    if (wanted == m_filtering)
        return;
    if (wanted)
        QCoreApplication::instance()->installEventFilter(this);
    else
        QCoreApplication::instance()->removeEventFilter(this);
    m_filtering = wanted;
}

bool Navigator::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        if (!m_holdingRepeats)
            return false;
        if (!static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
            // A key pressed or let go since the change: whatever follows is the person's own.
            m_holdingRepeats = false;
            updateFilter();
            return false;
        }
        // The repeats of a key that was already down when this screen came: it was not pressed here.
        auto* widget = watched->isWidgetType() ? static_cast<QWidget*>(watched) : nullptr;
        return widget && widget->window() == window();
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
        if (m_holdingRepeats && event->type() == QEvent::MouseButtonPress) {
            m_holdingRepeats = false;
            updateFilter();
        }
        if (!m_guarding)
            return false;
        break;
    default:
        return false;
    }
    if (m_guardUntil.hasExpired()) {
        endInputGuard();
        return false;
    }
    // Menus and dialogs are windows of their own and stay usable; keys are never touched.
    auto* widget = watched->isWidgetType() ? static_cast<QWidget*>(watched) : nullptr;
    return widget && (widget == this || isAncestorOf(widget));
}

void Navigator::push(Screen* screen)
{
    if (Screen* covered = top())
        covered->rememberFocus();
    attach(screen);
    m_stack.append(screen);
    afterChange();
}

QCoro::Task<std::any> Navigator::pushForAny(Screen* screen)
{
    auto route = std::make_shared<Route>();
    route->screen = screen;
    m_routes.push_back(route);
    push(screen);
    // A named awaiter: GCC 12 mishandles the lifetime of temporaries in a co_await expression.
    RouteAwaiter awaiter{route};
    route.reset();
    std::any result = co_await awaiter;
    co_return result;
}

void Navigator::pop(std::any result)
{
    if (!canPop())
        return;
    Screen* leaving = m_stack.takeLast();
    afterChange();
    finishRemoval(leaving, std::move(result));
}

void Navigator::replace(Screen* current, Screen* next)
{
    const auto index = m_stack.indexOf(current);
    if (index < 0)
        return;
    attach(next);
    m_stack.replace(index, next);
    afterChange();
    finishRemoval(current, {});
}

void Navigator::replaceAll(Screen* screen)
{
    attach(screen);
    const auto old = std::exchange(m_stack, {screen});
    afterChange();
    for (Screen* s : old)
        finishRemoval(s, {});
}

void Navigator::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_snackBar->reposition();
}

} // namespace toolkit
