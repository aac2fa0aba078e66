#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// The error report as the user sees it: a box over the window it concerns.
namespace ErrorBox {

// Builds the box for a message, with the report's full stop: error icon, one OK button, "Korvane"
// as caption, application-modal.
QMessageBox* make(const QString& message, QWidget* parent);

// Shows a report's text in the box and returns when the user has closed it.
void show(const QString& shownText);

} // namespace ErrorBox
