#pragma once

#include <QDeadlineTimer>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

#include <any>
#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>

class QStackedLayout;
class QTimer;
class QVBoxLayout;

namespace toolkit {

class AppBar;
class Navigator;
class SnackBar;

// One page on the navigation stack: an app bar above a body.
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

protected:
    void setBody(QWidget* body);
    // Re-reads every text; called on a language change.
    virtual void retranslate() {}
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    friend class Navigator;
    Navigator* m_navigator = nullptr;
    AppBar* m_appBar = nullptr;
    QVBoxLayout* m_layout = nullptr;
};

// The single stack of screens. Removed screens are deleted later, so late results find them gone.
// A screen that has just come on top ignores mouse presses for the double-click interval, so the
// second click of a double-click never lands on it.
class Navigator final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Navigator)
public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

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

    QStackedLayout* m_layout = nullptr;
    QList<Screen*> m_stack;
    std::vector<std::shared_ptr<Route>> m_routes;
    SnackBar* m_snackBar = nullptr;
    QPointer<Screen> m_shownTop;
    QDeadlineTimer m_guardUntil;
    QTimer* m_guardTimer = nullptr;
    bool m_guarding = false;
};

} // namespace toolkit
