#include "playback/Seeking.h"

#include "playback/ErrorReport.h"
#include "playback/MediaControl.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>

namespace {
// Turns what the slider does into scroll events: one for every step, drag move or wheel turn,
// raised before the slider takes its new position, and one more that ends every gesture.
class SliderGestures : public QObject
{
public:
    SliderGestures(QScrollBar& slider, std::function<void()> onScroll)
        : QObject(&slider), slider_(slider), onScroll_(std::move(onScroll))
    {
        slider_.installEventFilter(this);
        connect(&slider_, &QAbstractSlider::actionTriggered, this, [this](int action) {
            if (action != QAbstractSlider::SliderNoAction)
                scroll();
        });
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
                failed_ = false;
            break;
        case QEvent::MouseButtonRelease:
            // The end comes after the slider has handled the release.
            if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton && !cancelling_)
                QMetaObject::invokeMethod(
                    this, [this] { endScroll(); }, Qt::QueuedConnection);
            break;
        case QEvent::Wheel:
            failed_ = false;
            QMetaObject::invokeMethod(
                this, [this] { endScroll(); }, Qt::QueuedConnection);
            break;
        default:
            break;
        }
        return false;
    }

private:
    void endScroll()
    {
        if (!failed_)
            scroll();
    }

    void scroll()
    {
        if (failed_) {
            slider_.setSliderPosition(slider_.value());
            return;
        }
        try {
            onScroll_();
        } catch (const std::exception& e) {
            // The gesture ends here: the slider keeps its place, a held thumb springs back, and
            // the rest of the gesture is not reported again.
            failed_ = true;
            slider_.setSliderPosition(slider_.value());
            const QString message = QString::fromUtf8(e.what());
            QMetaObject::invokeMethod(
                this,
                [this, message] {
                    releaseSlider();
                    ErrorReport::show(message);
                },
                Qt::QueuedConnection);
        }
    }

    void releaseSlider()
    {
        if (!slider_.isSliderDown() && QApplication::mouseButtons() == Qt::NoButton)
            return;
        cancelling_ = true;
        const QPointF at = slider_.mapFromGlobal(QCursor::pos());
        QMouseEvent release(QEvent::MouseButtonRelease, at, slider_.mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&slider_, &release);
        slider_.setSliderPosition(slider_.value());
        cancelling_ = false;
    }

    QScrollBar& slider_;
    std::function<void()> onScroll_;
    bool failed_ = false;
    bool cancelling_ = false;
};

// Runs an action after any click on a control, once the control has handled it.
class AfterMouseUp : public QObject
{
public:
    AfterMouseUp(QWidget& control, std::function<void()> action)
        : QObject(&control), action_(std::move(action))
    {
        control.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::MouseButtonRelease)
            QMetaObject::invokeMethod(
                this, [this] { guarded(action_); }, Qt::QueuedConnection);
        return false;
    }

private:
    std::function<void()> action_;
};
} // namespace

void reportScrolls(QScrollBar& slider, std::function<void()> onScroll)
{
    new SliderGestures(slider, std::move(onScroll));
}

void afterMouseUp(QWidget& control, std::function<void()> action)
{
    new AfterMouseUp(control, std::move(action));
}

void playFrom(MediaControl& media, std::int32_t position)
{
    media.seek(position);
    media.play();
}
