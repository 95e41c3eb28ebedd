#pragma once

// Loads the application library at run time and runs its entry. The library draws into view()
// (add the root widget to view()->layout()) and talks to the host only through messenger().

#include <QLibrary>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace toolkit {

class BinaryMessenger;

class Engine final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Engine)

public:
    // `view` is owned by the caller (the view controller) and must outlive the library's use of it.
    explicit Engine(QWidget* view, QObject* parent = nullptr);

    BinaryMessenger* messenger() const { return m_messenger; }
    QWidget* view() const { return m_view; }

    // Loads `libraryPath` (a base name: QLibrary adds the platform's prefix and suffix), resolves
    // the entry and calls it. On failure returns false and puts one line on why in `error`.
    // The library is never unloaded: widgets it created outlive this call.
    bool run(const QString& libraryPath, QString* error);

    static const char* entryName() { return "quorvane_app_main"; }

private:
    BinaryMessenger* m_messenger;
    QPointer<QWidget> m_view;
    QLibrary m_library;
    bool m_running = false;
};

using AppEntry = void (*)(Engine*);

} // namespace toolkit
