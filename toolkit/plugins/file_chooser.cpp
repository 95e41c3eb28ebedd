/*
 * Lets the user pick one existing file, with a method channel between the asking side and the side
 * that owns the dialog. openFile() gives chooseFile() the channel and the title; the handler set
 * by registerWith() checks the arguments and opens the dialog on the view's window. The reply
 * travels back when the dialog finishes: a path as text, or null, which becomes an empty optional.
 */
#include "toolkit/plugins/file_chooser.h"

#include "toolkit/channel/plugin_registrar.h"
#include "toolkit/plugins/plugin_support.h"

#include <QFileDialog>
#include <QPointer>

namespace toolkit {

using namespace plugin_support;

namespace {

void openFileDialog(QWidget* parent, const QString& title, const MethodChannel::ResultSink& sink)
{
    auto* dialog = new QFileDialog(parent, title);
    dialog->setObjectName(QStringLiteral("fileChooserDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The sink is copied because this function has returned by the time the dialog finishes.
    // selectedFiles() can name an entry even after a cancel, so the result code has to decide as
    // well.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, sink](int result) {
        const QStringList files = dialog->selectedFiles();
        const bool chosen = result == QDialog::Accepted && !files.isEmpty();
        sink(MethodResult::success(chosen ? QCborValue(files.constFirst()) : QCborValue(QCborValue::Null)));
    });
    // Shown, not exec(): the event loop keeps running and the call is answered on finished().
    dialog->setWindowModality(Qt::NonModal);
    dialog->show();
}

QCoro::Task<std::optional<QString>> chooseFile(MethodChannel channel, QCborMap arguments)
{
    auto pending = invokeOrThrow(channel, QStringLiteral("openFile"), arguments);
    const QCborValue value = co_await pending;
    std::optional<QString> path;
    if (value.isString())
        path = value.toString();
    co_return path;
}

} // namespace

FileChooser::FileChooser(BinaryMessenger* messenger) : m_channel(messenger, channelName()) {}

QString FileChooser::channelName()
{
    return QStringLiteral("toolkit/file_chooser");
}

QString FileChooser::pluginName()
{
    return QStringLiteral("FileChooserPlugin");
}

void FileChooser::registerWith(PluginRegistrar* registrar)
{
    // The handler can outlive the view; the QPointer then reads null and the dialog opens without
    // a parent.
    QPointer<QWidget> view = registrar->view();
    MethodChannel(registrar->messenger(), channelName())
        .setMethodCallHandler([view](const MethodCall& call, const MethodChannel::ResultSink& sink) {
            if (call.method != QLatin1String("openFile"))
                return sink(MethodResult::notImplemented());
            if (!call.arguments.isMap() && !call.arguments.isUndefined() && !call.arguments.isNull())
                return sink(badArguments(QStringLiteral("a map")));
            const QString title = textArgument(call.arguments, QStringLiteral("title")).value_or(QString());
            openFileDialog(view ? view->window() : nullptr, title, sink);
        });
}

QCoro::Task<std::optional<QString>> FileChooser::openFile(QString title)
{
    // chooseFile() takes the channel by value, so the wait does not use this FileChooser.
    return chooseFile(m_channel, QCborMap{{QStringLiteral("title"), title}});
}

} // namespace toolkit
