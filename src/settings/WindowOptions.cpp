#include "settings/WindowOptions.h"

#include "settings/IniFile.h"

#include <QEvent>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <optional>

namespace {
const QString kSettingsFile = QStringLiteral("korvane2012.INI");
const QString kForm = QStringLiteral("Form");
const QString kStoredPosition = QStringLiteral("storedPosition");

// X11 carries window coordinates in 16 bits: a stored -2147483648 would put the window at 0
// and be written back as 0 at the next close.
constexpr std::int32_t kLowest = -32768;
constexpr std::int32_t kHighest = 32767;

bool representable(std::int32_t v)
{
    return v >= kLowest && v <= kHighest;
}

// Keeps a stored position that the window cannot take as it is. The window stands at the
// nearest place it can; a close without the user having moved it writes the stored value back
// unchanged, not wherever the window system put the window instead.
class StoredPosition : public QObject
{
public:
    StoredPosition(QWidget& form, std::int32_t left, std::int32_t top)
        : QObject(&form), left_(left), top_(top)
    {
        setObjectName(kStoredPosition);
        form.installEventFilter(this);
    }

    // What to write for a window that stands at `at`.
    QPoint toWrite(QPoint at) const
    {
        if (placed_ && at != *placed_)
            return at; // moved by the user
        return {representable(left_) ? at.x() : left_, representable(top_) ? at.y() : top_};
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The window manager places the window before its first picture; any move after
        // that is the user's.
        if (event->type() == QEvent::Paint && !placed_) {
            placed_ = static_cast<QWidget*>(watched)->pos();
            watched->removeEventFilter(this);
        }
        return false;
    }

private:
    std::int32_t left_;
    std::int32_t top_;
    std::optional<QPoint> placed_;
};
} // namespace

WindowOptions readWindowSettings(QWidget& form)
{
    const TIniFile ini(kSettingsFile);
    ini.RemoveStrayFiles();
    delete form.findChild<QObject*>(kStoredPosition, Qt::FindDirectChildrenOnly);
    const std::int32_t left = ini.ReadInteger(kForm, QStringLiteral("Left"), 500);
    form.move(std::clamp(left, kLowest, kHighest), form.y());
    const std::int32_t top = ini.ReadInteger(kForm, QStringLiteral("Top"), 400);
    form.move(form.x(), std::clamp(top, kLowest, kHighest));
    if (!representable(left) || !representable(top))
        new StoredPosition(form, left, top);
    WindowOptions options;
    options.showHint = ini.ReadBool(kForm, QStringLiteral("Show Hint"), true);
    options.alwaysOnTop = ini.ReadBool(kForm, QStringLiteral("Always on Top"), true);
    return options;
}

void writeWindowSettings(const QWidget& form, const WindowOptions& options)
{
    QPoint at = form.pos();
    if (const auto* stored = dynamic_cast<const StoredPosition*>(
            form.findChild<QObject*>(kStoredPosition, Qt::FindDirectChildrenOnly)))
        at = stored->toWrite(at);
    // One replacement of the file: two windows closing at once can lose no key, and a write
    // that fails leaves the old file whole.
    TIniFile ini(kSettingsFile);
    ini.WriteStrings(kForm,
                     {{QStringLiteral("Left"), TIniFile::integerText(at.x())},
                      {QStringLiteral("Top"), TIniFile::integerText(at.y())},
                      {QStringLiteral("Show Hint"), TIniFile::boolText(options.showHint)},
                      {QStringLiteral("Always on Top"), TIniFile::boolText(options.alwaysOnTop)}});
}
