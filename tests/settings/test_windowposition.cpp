// A stored position beyond the 16-bit coordinates of X11: the window stands where it can, and
// the stored value survives a close unless the user moved the window. Runs on the offscreen
// platform unless told otherwise, so that no window manager places the window.

#include "settings/IniFile.h"
#include "shell/Tplayform.h"
#include "support/ErrorCatcher.h"
#include "support/IsolatedConfig.h"
#include "support/OffscreenMain.h"
#include "support/ScriptedDevice.h"
#include "support/ScriptedDialog.h"

#include <QApplication>
#include <QtTest>

// Each row plants Left and Top as text in an isolated ini file, opens the player form on it and
// checks where it stands before and after it is shown. A row may then move the window; the form is
// closed and destroyed, and both keys are read back from the same file. That file is the only link
// between the steps, so writing, running the form and reading back must stay in this order.
class WindowPositionTest : public QObject
{
    Q_OBJECT

private slots:
    void storedPositionSurvivesAClose_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("top");
        QTest::addColumn<QPoint>("standsAt");
        QTest::addColumn<QPoint>("movedTo"); // by the user once shown; (0, 0) for not at all
        QTest::addColumn<QPoint>("written");
        // A default QPoint is (0, 0), which isNull() recognises, so rows that pass it skip the
        // move.
        const QPoint still;
        // The minimum is spelled -2147483647 - 1 because 2147483648 alone does not fit in an int.
        QTest::newRow("lowest") << "-2147483648"
                                << "-2147483648" << QPoint(-32768, -32768) << still
                                << QPoint(-2147483647 - 1, -2147483647 - 1);
        // Top is stored in hexadecimal, so both the form and the final ReadInteger have to take
        // the 0x notation.
        QTest::newRow("highest") << "2147483647"
                                 << "0x7FFFFFFF" << QPoint(32767, 32767) << still
                                 << QPoint(2147483647, 2147483647);
        // Each axis is limited on its own: Left -40000 stands at -32768 while Top 300 is used
        // unchanged.
        QTest::newRow("only the left edge")
            << "-40000"
            << "300" << QPoint(-32768, 300) << still << QPoint(-40000, 300);
        QTest::newRow("just past 16 bits")
            << "32768"
            << "-32769" << QPoint(32767, -32768) << still << QPoint(32768, -32769);
        QTest::newRow("16-bit ends are taken as they are")
            << "-32768"
            << "32767" << QPoint(-32768, 32767) << still << QPoint(-32768, 32767);
        QTest::newRow("moved by the user")
            << "-2147483648"
            << "400" << QPoint(-32768, 400) << QPoint(120, 140) << QPoint(120, 140);
    }
    void storedPositionSurvivesAClose()
    {
        QFETCH(QString, left);
        QFETCH(QString, top);
        QFETCH(QPoint, standsAt);
        QFETCH(QPoint, movedTo);
        QFETCH(QPoint, written);
        IsolatedConfig config;
        ErrorCatcher errors;
        {
            // The inner block destroys this object before the form opens the same path.
            TIniFile ini = TIniFile::at(config.iniPath());
            ini.WriteString(QStringLiteral("Form"), QStringLiteral("Left"), left);
            ini.WriteString(QStringLiteral("Form"), QStringLiteral("Top"), top);
        }
        {
            Tplayform form(std::make_unique<ScriptedDevice>(), std::make_unique<ScriptedDialog>());
            QCOMPARE(form.pos(), standsAt);
            form.show();
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            QCoreApplication::processEvents();
            // Compared again because showing the window and handling its events must not shift it.
            QCOMPARE(form.pos(), standsAt);
            if (!movedTo.isNull()) {
                form.move(movedTo);
                QTRY_COMPARE(form.pos(), movedTo);
            }
            QVERIFY(form.close());
        }
        const TIniFile ini = TIniFile::at(config.iniPath());
        // The fallback 1 occurs in no row's expected point, so a key that went missing fails the
        // comparison.
        QCOMPARE(QPoint(ini.ReadInteger(QStringLiteral("Form"), QStringLiteral("Left"), 1),
                        ini.ReadInteger(QStringLiteral("Form"), QStringLiteral("Top"), 1)),
                 written);
        QCOMPARE(errors.shown, QStringList{});
    }
};

KORVANE_OFFSCREEN_TEST_MAIN(WindowPositionTest)
#include "test_windowposition.moc"
