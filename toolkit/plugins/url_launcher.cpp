/*
 * Sends a URL as text over a method channel and has the desktop open it. launchUrl() encodes the
 * URL, handle() parses it again and asks QDesktopServices, and the answer comes back as a bool. A
 * refused URL is false, while a call without text is an error and throws.
 */
#include "toolkit/plugins/url_launcher.h"

#include "toolkit/channel/plugin_registrar.h"
#include "toolkit/plugins/plugin_support.h"

#include <QDesktopServices>

namespace toolkit {

using namespace plugin_support;

namespace {

void handle(const MethodCall& call, const MethodChannel::ResultSink& sink)
{
    if (call.method != QLatin1String("launchUrl"))
        return sink(MethodResult::notImplemented());
    const auto url = textArgument(call.arguments, QStringLiteral("url"));
    if (!url)
        return sink(badArguments(QStringLiteral("a url text")));
    const QUrl parsed(*url, QUrl::StrictMode);
    // The tests run left to right, so the desktop is asked only about a valid URL with a scheme;
    // page.html has none and answers false.
    sink(MethodResult::success(parsed.isValid() && !parsed.isRelative() && QDesktopServices::openUrl(parsed)));
}

QCoro::Task<bool> launch(MethodChannel channel, QCborMap arguments)
{
    auto pending = invokeOrThrow(channel, QStringLiteral("launchUrl"), arguments);
    const QCborValue value = co_await pending;
    co_return value.toBool();
}

} // namespace

UrlLauncher::UrlLauncher(BinaryMessenger* messenger) : m_channel(messenger, channelName()) {}

QString UrlLauncher::channelName()
{
    return QStringLiteral("toolkit/url_launcher");
}

QString UrlLauncher::pluginName()
{
    return QStringLiteral("UrlLauncherPlugin");
}

void UrlLauncher::registerWith(PluginRegistrar* registrar)
{
    MethodChannel(registrar->messenger(), channelName()).setMethodCallHandler(handle);
}

QCoro::Task<bool> UrlLauncher::launchUrl(QUrl url)
{
    // Fully encoded to suit the strict parse in handle(): a space travels as %20.
    return launch(m_channel, QCborMap{{QStringLiteral("url"), url.toString(QUrl::FullyEncoded)}});
}

} // namespace toolkit
