/*
 * Gives Qt's accessibility layer its own answers for the player window, the painted transport bar
 * and the position slider. installAccessibility registers a factory; Qt calls it with an object's
 * class name and keeps the interface it returns. The bar's interface makes one child interface per
 * painted button on first request and deletes those children in its destructor. Requests from a
 * reader go back through the widgets: a press becomes a click on the bar, and a new value becomes
 * a slider action.
 */
#include "shell/Accessibility.h"

#include "playback/ErrorReport.h"
#include "playback/PlaybackMonitor.h"
#include "playback/TransportBar.h"
#include "shell/Tplayform.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QScrollBar>
#include <array>

namespace {

QString buttonName(TMediaPlayer::Button button)
{
    switch (button) {
    case TMediaPlayer::btPlay:
        return TMediaPlayer::tr("Play");
    case TMediaPlayer::btPause:
        return TMediaPlayer::tr("Pause");
    case TMediaPlayer::btPrev:
        return TMediaPlayer::tr("Previous");
    }
    return {};
}

// One of the bar's buttons. The buttons are painted, not widgets, so they have no object of
// their own; the bar's interface owns them.
class TransportButtonAccess : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    TransportButtonAccess(TMediaPlayer* bar, TMediaPlayer::Button button)
        : bar_(bar), button_(button)
    {
    }

    // bar_ turns null when the bar is destroyed, so a button interface still held by a client
    // reports itself invalid and gives empty or null answers instead of reading a dead widget.
    bool isValid() const override { return !bar_.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return bar_ ? bar_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        return bar_ ? QAccessible::queryAccessibleInterface(bar_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return buttonName(button_);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override
    {
        if (!bar_)
            return {};
        // buttonRect is in the bar's own coordinates, while readers expect the screen's. With the
        // bar's corner at (300, 400) on screen, a button at (20, 0) is reported at (320, 400), its
        // size unchanged.
        const QRect r = bar_->buttonRect(button_);
        return QRect(bar_->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!bar_) {
            s.invalid = true;
            return s;
        }
        s.disabled = !bar_->responds(button_);
        s.invisible = !bar_->isVisible();
        s.focusable = true;
        // Keyboard focus belongs to the bar as a whole; currentButton picks the one button that
        // reports it.
        s.focused = bar_->hasFocus() && bar_->currentButton() == button_;
        return s;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: the action interface is the second base and lies at another address
        // than this, and the void pointer carries no type to correct it by.
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (name != pressAction() || !bar_)
            return;
        // As Space does on the focused button: run even when not responding, errors reported.
        TMediaPlayer* bar = bar_.data();
        // Copied out together with bar so that the handler reads nothing from this object, which
        // the bar's interface can delete.
        const TMediaPlayer::Button b = button_;
        guarded([bar, b] { bar->media().click(b, true); });
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<TMediaPlayer> bar_;
    TMediaPlayer::Button button_;
};

class TransportBarAccess : public QAccessibleWidget
{
public:
    explicit TransportBarAccess(TMediaPlayer* bar) : QAccessibleWidget(bar, QAccessible::ToolBar) {}
    QString text(QAccessible::Text t) const override
    {
        // A name set on the widget itself wins over this default.
        if (t == QAccessible::Name && bar()->accessibleName().isEmpty())
            return TMediaPlayer::tr("Player controls");
        return QAccessibleWidget::text(t);
    }
    ~TransportBarAccess() override
    {
        // The button interfaces have no QObject whose end would remove them from Qt's cache, so
        // they must be deleted by id here. An id of 0 marks a button that was never asked for.
        for (QAccessible::Id id : ids_)
            if (id != 0)
                QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return TMediaPlayer::ButtonCount; }
    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= TMediaPlayer::ButtonCount)
            return nullptr;
        if (ids_[index] == 0) {
            // The index is used directly as the enumerator, so the Button values must run from 0
            // to ButtonCount - 1. focusChild relies on the same match in the other direction.
            auto* button = new TransportButtonAccess(bar(), TMediaPlayer::Button(index));
            // Registration hands the object to Qt's cache. Later calls find it by id and return
            // the same pointer, which indexOfChild needs for its comparison.
            ids_[index] = QAccessible::registerAccessibleInterface(button);
        }
        return QAccessible::accessibleInterface(ids_[index]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Looks only at buttons already made and makes none itself; an interface from elsewhere
        // gives -1.
        for (int i = 0; i < TMediaPlayer::ButtonCount; ++i)
            if (ids_[i] != 0 && QAccessible::accessibleInterface(ids_[i]) == child)
                return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        // The point comes in screen coordinates, so this is the reverse of the mapping in the
        // button's rect.
        const QPoint local = bar()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < TMediaPlayer::ButtonCount; ++i)
            if (bar()->buttonRect(TMediaPlayer::Button(i)).contains(local))
                return child(i);
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        return bar()->hasFocus() ? child(bar()->currentButton()) : nullptr;
    }

private:
    TMediaPlayer* bar() const { return static_cast<TMediaPlayer*>(widget()); }
    // Mutable because child() is const yet fills in ids on demand.
    mutable std::array<QAccessible::Id, TMediaPlayer::ButtonCount> ids_{};
};

// The position slider, whose value is milliseconds of the loaded file: told as a number to
// whoever moves it, and as the time it stands for to whoever reads it.
class PositionSliderAccess : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit PositionSliderAccess(QScrollBar* slider)
        : QAccessibleWidget(slider, QAccessible::ScrollBar)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return sliderValueText(slider()->value(), loaded());
        // Readers that take only the number from the value (AT-SPI's) read the time here.
        if (t == QAccessible::Description && loaded())
            return timeLabel(slider()->maximum(), slider()->value());
        return QAccessibleWidget::text(t);
    }
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        // The base class still has to answer for the other interfaces it offers.
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override { return slider()->value(); }
    void setCurrentValue(const QVariant& value) override
    {
        // Through the slider's own action, so seeking follows as for the keyboard or mouse.
        slider()->setSliderPosition(value.toInt());
        // SliderMove turns the slider's current position into its value and emits actionTriggered,
        // so the position has to be set first. Setting it also clamps it: 90000 on a slider ending
        // at 60000 lands on 60000.
        slider()->triggerAction(QAbstractSlider::SliderMove);
    }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return slider()->minimum(); }
    QVariant minimumStepSize() const override { return slider()->singleStep(); }

private:
    QScrollBar* slider() const { return static_cast<QScrollBar*>(widget()); }
    // Before a file is loaded the slider's range stands for no time.
    bool loaded() const
    {
        // A parent that is not the player window counts as nothing loaded.
        const auto* form = qobject_cast<Tplayform*>(slider()->parent());
        return form && form->media().isOpen();
    }
};

// Null tells Qt to go on with the object's base classes and its own interfaces, so other widgets
// keep their standard behaviour.
QAccessibleInterface* korvaneFactory(const QString& className, QObject* object)
{
    // The player window is a frame with its title, as readers take a program's main window.
    if (className == QLatin1String("Tplayform")) {
        if (auto* form = qobject_cast<Tplayform*>(object))
            return new QAccessibleWidget(form, QAccessible::Window);
    }
    if (className == QLatin1String("TMediaPlayer")) {
        if (auto* bar = qobject_cast<TMediaPlayer*>(object))
            return new TransportBarAccess(bar);
    }
    if (className == QLatin1String("QScrollBar")) {
        // Known by name: the window may be asked about it while still building it.
        auto* slider = qobject_cast<QScrollBar*>(object);
        // Qt caches the first interface made for an object, so the name and parent must be set
        // before the first query; otherwise the slider stays an ordinary scroll bar.
        if (slider && slider->objectName() == QLatin1String("ScrollBar2") &&
            qobject_cast<Tplayform*>(slider->parent()))
            return new PositionSliderAccess(slider);
    }
    return nullptr;
}

} // namespace

QString sliderValueText(std::int32_t positionMs, bool loaded)
{
    // With 65000 the result is "65000" before loading and "1m 5s" after.
    if (!loaded)
        return QString::number(positionMs);
    return minutesAndSeconds(positionMs);
}

void installAccessibility()
{
    // The static's initialiser runs on the first call only, so the factory is registered once.
    static const bool installed = [] {
        QAccessible::installFactory(korvaneFactory);
        return true;
    }();
    (void)installed;
}
