#include "playback/TransportBar.h"
#include "shell/ErrorReport.h"
#include "shell/Tplayform.h"

#include <QApplication>
#include <QCheckBox>
#include <QMouseEvent>
#include <QScrollBar>

namespace {
// Turns what the slider does into scroll events: one for every step, drag move or wheel turn,
// raised before the slider takes its new position, and one more that ends every gesture.
class SliderGestures : public QObject
{
public:
    SliderGestures(Tplayform& form, QScrollBar& slider)
        : QObject(&form), form_(form), slider_(slider)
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
            form_.ScrollBar2Scroll();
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

    Tplayform& form_;
    QScrollBar& slider_;
    bool failed_ = false;
    bool cancelling_ = false;
};

// Hands the keyboard back to the transport bar after any click on the repeat box.
class RepeatboxMouseUpFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        // After the box has toggled itself.
        if (e->type() == QEvent::MouseButtonRelease) {
            auto* form = static_cast<Tplayform*>(parent());
            QMetaObject::invokeMethod(
                form, [form] { guarded([form] { form->RepeatboxMouseUp(); }); },
                Qt::QueuedConnection);
        }
        return false;
    }
};
} // namespace

void Tplayform::connectSeeking()
{
    new SliderGestures(*this, *ScrollBar2);
    Repeatbox->installEventFilter(new RepeatboxMouseUpFilter(this));
}

void Tplayform::ScrollBar2Scroll()
{
    MediaPlayer1->seek(ScrollBar2->value());
    MediaPlayer1->play();
}

void Tplayform::RepeatboxMouseUp()
{
    MediaPlayer1->setFocus(Qt::OtherFocusReason);
}
