#pragma once

// The one way the app and the program start another program: directly (no shell), with standard
// input from a given text or nothing, its output read as it comes and kept up to a cap, and a time
// limit. A program that prints past the cap, or runs past the limit, is killed and the run says so:
// a client that prints without end must not take the app's memory with it.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace toolkit {

// What the tools we run print in a normal run is a few KiB; a cap this size leaves room to spare.
inline constexpr qsizetype defaultOutputCap = 256 * 1024;

struct ProcessRequest {
    QString program;
    QStringList arguments;
    // Nothing: the app's own environment.
    std::optional<QProcessEnvironment> environment;
    // Written to the program's standard input, which then ends; nothing: the null device.
    std::optional<QByteArray> input;
    std::chrono::milliseconds timeout{15000};
    // Standard output and error together.
    qsizetype outputCap = defaultOutputCap;
};

struct ProcessOutcome {
    bool started = false;
    bool timedOut = false;
    // Killed because its output passed the cap; what it printed up to the cap is kept.
    bool overCap = false;
    bool crashed = false;
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
    QString errorString;
};

// Runs the program to its end, the time limit or the cap. At the application's quit it is killed, so
// a frame still waiting then (an `up` holding the person's key) does not leave it running.
QCoro::Task<ProcessOutcome> runProcess(ProcessRequest request);

// The longest text a failure shows of what a program printed; the whole output goes to the report.
inline constexpr qsizetype failureTextChars = 300;

// `text` cut to `maxChars` characters with "…" at the cut (never inside a surrogate pair).
QString excerpt(QStringView text, qsizetype maxChars = failureTextChars);

} // namespace toolkit
