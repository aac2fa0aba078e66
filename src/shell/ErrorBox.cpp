/*
 * Builds and runs the modal error box: show finds a parent window, has make build the box, and
 * blocks in exec until it is closed.
 */
#include "shell/ErrorBox.h"

#include "playback/ErrorReport.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

namespace ErrorBox {
namespace {
QWidget* boxParent()
{
    // A parent keeps the box above a player window that stays on top of everything else.
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    // No window is active while another application has the focus; the search below then takes the
    // first visible top-level window.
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

QMessageBox* make(const QString& message, QWidget* parent)
{
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Korvane"),
                                ErrorReport::withFullStop(message), QMessageBox::Ok, parent);
    box->setWindowModality(Qt::ApplicationModal);
    return box;
}

void show(const QString& shownText)
{
    // The parent may destroy the box while exec runs; the pointer is then null and the delete does
    // nothing.
    QPointer<QMessageBox> box = make(shownText, boxParent());
    box->exec();
    delete box;
}

} // namespace ErrorBox
