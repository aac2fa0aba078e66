#pragma once

#include <QString>
#include <functional>

// The program's one way of telling the user that something failed. Where the message goes is
// the window's to say (its error box); until it does, to standard error.
namespace ErrorReport {

// The message as it is shown: a full stop is added after any last character that sorts after
// "." (a letter, a digit, "?"), so "x." "x!" "x)" stay as they are.
QString withFullStop(const QString& message);

// Shows the report and returns when the user has seen it.
void show(const QString& message);
using Sink = std::function<void(const QString& shownText)>;
// Sends every later report to `sink` (empty: standard error); returns where they went before.
Sink setSink(Sink sink);

} // namespace ErrorReport

// Runs one event handler; whatever it throws ends in the error report, never in the event loop.
void guarded(const std::function<void()>& handler) noexcept;
