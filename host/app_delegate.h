#pragma once

// The application's answers to the operating system's two questions.

class QGuiApplication;

namespace quorvane {

class AppDelegate final
{
public:
    // Closing the window ends the program.
    bool shouldTerminateAfterLastWindowClosed() const { return true; }
    bool supportsSecureRestorableState() const { return true; }

    // Puts the answers into effect where Qt has a switch for them (it has none for restorable state).
    void attach(QGuiApplication& application) const;
};

} // namespace quorvane
