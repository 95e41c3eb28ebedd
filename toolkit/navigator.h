#pragma once

#include <QDeadlineTimer>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <any>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QStackedLayout;
class QTimer;
class QVBoxLayout;

namespace toolkit {

class AppBar;
class Navigator;
class SnackBar;

// One page on the navigation stack: an app bar above a body. Escape anywhere on it is the app bar's
// back control (when there is a screen below); popups and the confirmation dialog take their own
// Escape first.
class Screen : public QWidget
{
    Q_OBJECT
public:
    explicit Screen(QWidget* parent = nullptr);
    ~Screen() override;

    Navigator* navigator() const { return m_navigator; }
    // True while the screen is on a navigator's stack. Coroutines check this (and a QPointer to
    // the screen) after every co_await before touching anything.
    bool isShown() const;

    AppBar* appBar() const { return m_appBar; }

    // Pops this screen if it is the top of its stack.
    void pop(std::any result = {});
    void showSnackBar(const QString& text, std::chrono::milliseconds duration);

    // The control that takes the focus when the screen comes on top: by default the first control
    // of the body in Tab order. None: the screen itself holds it, so Tab starts at the app bar.
    virtual QWidget* initialFocus() const;

protected:
    void setBody(QWidget* body);
    // Re-reads every text; called on a language change.
    virtual void retranslate() {}
    // Call after the screen changed what it shows. If the focused control went away (hidden or
    // disabled), the focus returns to it once it is back, or else goes to initialFocus(). Focus that
    // the person moved on purpose is left alone.
    void settleFocus();
    // Gives `widget` the focus on the same terms.
    void offerFocus(QWidget* widget);
    // Runs `work` once, a frame after the screen is first drawn, so that what it starts costs
    // nothing in the frame that opens the screen; 100 ms after this call if nothing draws it.
    void afterFirstFrame(std::function<void()> work);
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class Navigator;
    // On top again: the focus goes back where it was when the screen was covered, or to initialFocus().
    void arrive();
    void rememberFocus();
    void trackFocus(QWidget* old, QWidget* now);
    bool focusIsIdle() const;
    void runAfterFirstFrame();

    Navigator* m_navigator = nullptr;
    AppBar* m_appBar = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_savedFocus;
    // The control that had the focus when it was hidden or disabled; the screen holds it meanwhile.
    QPointer<QWidget> m_displaced;
    bool m_holdingFocus = false;
    std::vector<std::function<void()>> m_afterFirstFrame;
    bool m_afterFirstFrameQueued = false;
};

// The single stack of screens. Removed screens are deleted later, so late results find them gone.
// A screen that has just come on top ignores mouse presses for the double-click interval, so the
// second click of a double-click never lands on it, and key repeats of a key held down while it
// came, so a held Enter does not walk on through every screen.
class Navigator final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Navigator)
public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    // Screens are best built with the navigator as their parent: one built elsewhere is moved in,
    // which restyles and measures its whole tree once more.
    void push(Screen* screen);

    // Pushes a screen and completes with the value it is popped with, or nothing when it is
    // left another way (back control, value of another type, removed by replaceAll).
    template <typename T> QCoro::Task<std::optional<T>> pushForResult(Screen* screen)
    {
        std::any value = co_await pushForAny(screen);
        if (auto* typed = std::any_cast<T>(&value))
            co_return *typed;
        co_return std::nullopt;
    }
    QCoro::Task<std::any> pushForAny(Screen* screen);

    // Pops the top screen.
    void pop(std::any result = {});
    // Replaces `current` (which must be on the stack) with `next` in the same place.
    void replace(Screen* current, Screen* next);
    // `screen` becomes the only screen.
    void replaceAll(Screen* screen);
    // The app bar's back control.
    void back() { pop(); }

    bool canPop() const { return m_stack.size() > 1; }
    Screen* top() const { return m_stack.isEmpty() ? nullptr : m_stack.last(); }
    QList<Screen*> screens() const { return m_stack; }
    bool contains(const Screen* screen) const;

    SnackBar* snackBar() const { return m_snackBar; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Route;
    struct RouteAwaiter;

    void attach(Screen* screen);
    void finishRemoval(Screen* screen, std::any result);
    void afterChange();
    void guardInput();
    void endInputGuard();
    void updateFilter();

    QStackedLayout* m_layout = nullptr;
    QList<Screen*> m_stack;
    std::vector<std::shared_ptr<Route>> m_routes;
    SnackBar* m_snackBar = nullptr;
    QPointer<Screen> m_shownTop;
    QDeadlineTimer m_guardUntil;
    QTimer* m_guardTimer = nullptr;
    bool m_guarding = false;
    bool m_holdingRepeats = false;
    bool m_filtering = false;
};

} // namespace toolkit
