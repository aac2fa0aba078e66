// The transport bar draws its focus frame whenever it holds the keyboard focus, not only after
// Tab. Runs on the offscreen platform unless told otherwise, so that which window is active is
// this process's own business.

#include "shell/ErrorBox.h"
#include "support/FormFixture.h"
#include "support/OffscreenMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

namespace {
QImage picture(QWidget* w)
{
    return w->grab().toImage();
}
} // namespace

class FocusFrameTest : public QObject
{
    Q_OBJECT

private slots:
    // A bar on its own: whatever brought the focus, the picture is the one Tab gives.
    void anyReasonShowsTheFrame_data()
    {
        QTest::addColumn<int>("reason");
        QTest::newRow("other") << int(Qt::OtherFocusReason);
        QTest::newRow("window activated") << int(Qt::ActiveWindowFocusReason);
        QTest::newRow("mouse") << int(Qt::MouseFocusReason);
        QTest::newRow("popup closed") << int(Qt::PopupFocusReason);
    }
    void anyReasonShowsTheFrame()
    {
        QFETCH(int, reason);
        auto makeHost = [](TMediaPlayer*& bar, QLineEdit*& other) {
            auto host = std::make_unique<QWidget>();
            other = new QLineEdit(host.get());
            auto* media = new MediaControl(std::make_unique<ScriptedDevice>(), host.get());
            bar = new TMediaPlayer(*media, host.get());
            other->move(0, 32);
            host->resize(200, 60);
            host->show();
            host->activateWindow();
            return host;
        };
        TMediaPlayer* bar = nullptr;
        QLineEdit* other = nullptr;

        // Tab, in a window of its own, is the picture to match.
        QImage tabbed;
        {
            auto host = makeHost(bar, other);
            QVERIFY(QTest::qWaitForWindowActive(host.get()));
            other->setFocus();
            QTest::keyClick(other, Qt::Key_Tab);
            QVERIFY(bar->hasFocus());
            tabbed = picture(bar);
        }
        auto host = makeHost(bar, other);
        QVERIFY(QTest::qWaitForWindowActive(host.get()));
        other->setFocus();
        const QImage unfocused = picture(bar);
        QVERIFY(tabbed != unfocused);
        bar->setFocus(Qt::FocusReason(reason));
        QVERIFY(bar->hasFocus());
        QCOMPARE(picture(bar), tabbed);
    }

    // In the player window: at start, after an error box, after a click on the repeat box.
    void playerWindowShowsTheFrame()
    {
        FormFixture f;
        Tplayform* form = f.form.get();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));
        QTRY_VERIFY(form->MediaPlayer1->hasFocus());
        const QImage atStart = picture(form->MediaPlayer1);
        form->Button1->setFocus();
        const QImage unfocused = picture(form->MediaPlayer1);
        QVERIFY2(atStart != unfocused, "no frame at start");

        // Space with nothing open brings up the real box, as the program shows it; OK closes it.
        f.errors.reset();
        const ErrorReport::Sink before = ErrorReport::setSink(ErrorBox::show);
        form->MediaPlayer1->setFocus(Qt::OtherFocusReason);
        bool boxSeen = false;
        QTimer::singleShot(200, form, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxSeen = true;
                box->button(QMessageBox::Ok)->click();
            }
        });
        QTest::keyClick(form->MediaPlayer1, Qt::Key_Space);
        ErrorReport::setSink(before);
        QVERIFY(boxSeen);
        // The window manager hands the activation back to the player; offscreen, no one does.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));
        QTRY_VERIFY(form->MediaPlayer1->hasFocus());
        QCOMPARE(picture(form->MediaPlayer1), atStart);

        form->Button1->setFocus();
        QTest::mouseClick(form->Repeatbox, Qt::LeftButton, {}, QPoint(6, 8));
        QTRY_VERIFY(form->MediaPlayer1->hasFocus());
        QCOMPARE(picture(form->MediaPlayer1), atStart);
    }

    // A right click on the repeat box, through the window as the window system delivers it:
    // the press opens the menu, which takes the release; once it closes, the keyboard is the
    // bar's, as after any other click on the box.
    void rightClickOnTheRepeatBox()
    {
        FormFixture f;
        Tplayform* form = f.form.get();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));
        form->Button1->setFocus();
        QTRY_VERIFY(form->Button1->hasFocus());
        const QPoint at = form->Repeatbox->mapTo(form, QPoint(6, 8));
        QTest::mousePress(form->windowHandle(), Qt::RightButton, {}, at);
        QTRY_VERIFY(form->PopupMenu1->isVisible());
        QTest::mouseRelease(form->windowHandle(), Qt::RightButton, {}, at);
        QTest::keyClick(form->PopupMenu1, Qt::Key_Escape);
        QTRY_VERIFY(!form->PopupMenu1->isVisible());
        QVERIFY(!form->Repeatbox->isChecked());
        QTRY_VERIFY(form->MediaPlayer1->hasFocus());
        // Space now runs the bar's current button, not the box.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(!form->Repeatbox->isChecked());
        QCOMPARE(f.errors->shown, QStringList{QStringLiteral("No MCI device open.")});
    }
};

KORVANE_OFFSCREEN_TEST_MAIN(FocusFrameTest)
#include "test_focusframe.moc"
