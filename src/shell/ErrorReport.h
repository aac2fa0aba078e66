#pragma once

#include <QString>
#include <functional>

class QMessageBox;
class QWidget;

// The program's one way of telling the user that something failed.
namespace ErrorReport {

// The message as the box shows it: a full stop is added after any last character that sorts
// after "." (a letter, a digit, "?"), so "x." "x!" "x)" stay as they are.
QString withFullStop(const QString& message);

// Builds the box: error icon, one OK button, "Korvane" as caption, application-modal.
QMessageBox* makeBox(const QString& message, QWidget* parent);

// Shows the report and returns when the user has closed it. Tests replace what is done with
// the message so that no modal box stops them.
void show(const QString& message);
using Sink = std::function<void(const QString& shownText)>;
void setSink(Sink sink); // empty: the real box

} // namespace ErrorReport

// Runs one event handler; whatever it throws ends in the error report, never in the event loop.
void guarded(const std::function<void()>& handler) noexcept;
