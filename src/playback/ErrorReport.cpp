/*
 * Failure messages go to one replaceable sink, or to standard error while none is set; guarded
 * turns what a handler throws into such a message.
 */
#include "playback/ErrorReport.h"

#include "device/MediaDevice.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>

namespace ErrorReport {
namespace {
Sink& sink()
{
    // Empty until setSink fills it, which is what show tests for.
    static Sink s;
    return s;
}
} // namespace

QString withFullStop(const QString& message)
{
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

void show(const QString& message)
{
    const QString text = withFullStop(message);
    if (sink()) {
        sink()(text);
        return;
    }
    std::fprintf(stderr, "korvane: %s\n", text.toLocal8Bit().constData());
}

Sink setSink(Sink s)
{
    return std::exchange(sink(), std::move(s));
}

} // namespace ErrorReport

void guarded(const std::function<void()>& handler) noexcept
{
    try {
        // Catches of one try do not cover each other: a throw from show or the sink needs the
        // outer try, or noexcept would end the program.
        try {
            handler();
        } catch (const EMCIDeviceError& e) {
            ErrorReport::show(e.message());
        } catch (const std::exception& e) {
            ErrorReport::show(QString::fromUtf8(e.what()));
        } catch (...) {
            ErrorReport::show(QCoreApplication::translate("ErrorReport", "Unknown error"));
        }
    } catch (...) {
        // The report itself failed (out of memory, say); there is no one left to tell.
    }
}
