/*
 * Turns failures into one report to the user. guarded runs a handler and passes the text of
 * whatever it throws to show, which gives it to the sink if one is set and otherwise blocks on a
 * modal box.
 */
#include "shell/ErrorReport.h"

#include "device/MediaDevice.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <exception>

namespace ErrorReport {
namespace {
Sink& sink()
{
    // Created at first use, so setSink works even during the start-up of other static objects.
    static Sink s;
    return s;
}

QWidget* boxParent()
{
    // A parent keeps the box above a player window that stays on top of everything else.
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    const auto tops = QApplication::topLevelWidgets();
    for (QWidget* w : tops) {
        if (w->isVisible() && !w->parentWidget() && w->isWindow())
            return w;
    }
    return nullptr;
}
} // namespace

QString withFullStop(const QString& message)
{
    // The empty check must come first, since back() needs a last character. Adding the stop twice
    // is harmless: "Failed" becomes "Failed." and then stays.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QMessageBox* makeBox(const QString& message, QWidget* parent)
{
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Korvane"),
                                withFullStop(message), QMessageBox::Ok, parent);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void show(const QString& message)
{
    const QString text = withFullStop(message);
    if (sink()) {
        sink()(text);
        return;
    }
    // Takes the original message, as makeBox adds the full stop itself.
    QPointer<QMessageBox> box = makeBox(message, boxParent());
    box->exec();
    delete box;
}

void setSink(Sink s)
{
    sink() = std::move(s);
}

} // namespace ErrorReport

void guarded(const std::function<void()>& handler) noexcept
{
    // Two levels are needed: the inner handlers do not catch what show throws, and an exception
    // leaving this noexcept function would end the program.
    try {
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
