/*
 * Tests loading a media file, from the press on Button1 down to the device, and then the open
 * dialog by itself. The first class scripts what the dialog answers and whether the device's open
 * fails, runs the load, and compares what it leaves behind in the caption, label, slider range,
 * bar, Fileext and timer. The second class drives a real QFileDialog through TOpenDialog, with
 * files in a temporary folder. The two share no fixture; main() runs them one after the other
 * under a single QApplication.
 */
#include "playback/OpenDialog.h"
#include "support/FormFixture.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>

class LoadActionTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FormFixture> fixture;
    // These four are borrowed from the fixture. init() sets them for each test, and they must not
    // be used once cleanup() has destroyed the fixture.
    Tplayform* form = nullptr;
    ScriptedDevice* dev = nullptr;
    ScriptedDialog* dialog = nullptr;
    ErrorCatcher* errors = nullptr;

    // Calls the handler directly, not through a click, so it suits loads that are expected to
    // raise no error. Leaving out failure also clears what an earlier load scripted, so one
    // failing load does not make the next one fail.
    void load(const QString& path, const QString& failure = {})
    {
        dialog->answer = path;
        dev->failOpenWith = failure;
        form->Button1Click();
    }
    // As a click on "Load file" runs it: errors go to the report.
    void clickLoad(const QString& path, const QString& failure = {})
    {
        dialog->answer = path;
        dev->failOpenWith = failure;
        QTest::mouseClick(form->Button1, Qt::LeftButton);
    }
    // One digit for each button, in the order Play, Pause, Previous: "101" means that Play and
    // Previous respond and Pause does not.
    QString responding() const
    {
        QString s;
        for (auto b : {TMediaPlayer::btPlay, TMediaPlayer::btPause, TMediaPlayer::btPrev})
            s += form->MediaPlayer1->responds(b) ? QLatin1Char('1') : QLatin1Char('0');
        return s;
    }

private slots:
    void init()
    {
        fixture = std::make_unique<FormFixture>();
        form = fixture->form.get();
        dev = fixture->dev;
        dialog = fixture->dialog;
        errors = fixture->errors.get();
        // The tests send real mouse clicks to the form's widgets, so the window has to be on
        // screen first.
        QVERIFY(QTest::qWaitForWindowExposed(form));
    }
    void cleanup() { fixture.reset(); }

    void successfulLoad_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("fileext");
        QTest::newRow("wave") << "/home/u/Music/song.wav"
                              << "song.wav"
                              << "wav";
        // The extension keeps the case it was typed in. This matters later, because the time label
        // treats "wav" and "WAV" differently from "Wav".
        QTest::newRow("mixed case") << "/home/u/Music/Song.Wav"
                                    << "Song.Wav"
                                    << "Wav";
        QTest::newRow("midi") << "/m/tune.mid"
                              << "tune.mid"
                              << "mid";
        QTest::newRow("spaces and marks") << "/m/a b #1 %?.avi"
                                          << "a b #1 %?.avi"
                                          << "avi";
        // A name with no dot still gives an extension, here the whole name, so the rule cannot be
        // "what follows the dot".
        QTest::newRow("short name") << "ab"
                                    << "ab"
                                    << "ab";
    }
    void successfulLoad()
    {
        QFETCH(QString, path);
        QFETCH(QString, caption);
        QFETCH(QString, fileext);
        // Set before the load, because the handler takes the slider's range from the device's
        // length.
        dev->mediaLength = 200000;
        clickLoad(path);
        QCOMPARE(dialog->seen.size(), 1);
        // Counted from 1, so this is the fourth filter entry.
        QCOMPARE(dialog->seen[0].filterIndex, 4);
        QCOMPARE(dev->openedPath, path);
        QCOMPARE(form->windowTitle(), caption);
        // A successful load leaves this text standing; the monitor's tick is what replaces it.
        QCOMPARE(form->Label1->text(), QStringLiteral("Loading......"));
        QCOMPARE(form->ScrollBar2->maximum(), 200000);
        QCOMPARE(form->ScrollBar2->minimum(), 0);
        QCOMPARE(Fileext, fileext);
        QVERIFY(form->Timer1->isActive());
        // Success empties the name box, while a failed load leaves the name in it.
        QVERIFY(dialog->FileName.isEmpty());
        QCOMPARE(responding(), QStringLiteral("101"));
        QCOMPARE(form->media().mode(), MediaMode::Stopped); // loading does not play
        QCOMPARE(errors->shown, QStringList{});
    }

    // Caption and label change before the open is tried, so they already show the failing file.
    // Range, Fileext and timer are set only after a successful open and keep their starting
    // values.
    void failedFirstLoad()
    {
        clickLoad(QStringLiteral("/nowhere/gone.wav"), QStringLiteral("The file cannot be found"));
        // The report adds the full stop to the device's text.
        QCOMPARE(errors->shown, QStringList{QStringLiteral("The file cannot be found.")});
        QCOMPARE(form->windowTitle(), QStringLiteral("gone.wav"));
        QCOMPARE(form->Label1->text(), QStringLiteral("Loading......"));
        QCOMPARE(responding(), QStringLiteral("000"));
        QVERIFY(!form->Timer1->isActive());
        QCOMPARE(form->ScrollBar2->maximum(), 255);
        QVERIFY(Fileext.isEmpty());
        // The next dialog opens with the failing name in its box.
        dialog->answer.clear();
        // An empty answer stands for Cancel; the call is made only to record what the dialog was
        // given on opening.
        form->Button1Click();
        QCOMPARE(dialog->seen.last().fileName, QStringLiteral("/nowhere/gone.wav"));
    }

    void failedLoadAfterAGoodOne()
    {
        dev->mediaLength = 5000;
        load(QStringLiteral("/m/a.wav"));
        // Starts playing, so that the failing load meets a device in use.
        QTest::mouseClick(form->MediaPlayer1, Qt::LeftButton, {},
                          form->MediaPlayer1->buttonRect(TMediaPlayer::btPlay).center());
        clickLoad(QStringLiteral("/m/bad.avi"), QStringLiteral("Not a media file"));
        QCOMPARE(errors->shown, QStringList{QStringLiteral("Not a media file.")});
        // The good file is gone as well: a failed load does not fall back to the one before it.
        QVERIFY(!dev->isOpen());
        QCOMPARE(responding(), QStringLiteral("000"));
        // What the good file set stays: range, Fileext and the running timer.
        QCOMPARE(form->ScrollBar2->maximum(), 5000);
        QCOMPARE(Fileext, QStringLiteral("wav"));
        QVERIFY(form->Timer1->isActive());
    }

    // The helper opens while the window goes on: a press during the open acts once it is open,
    // and a failure is reported once, however it comes out.
    void openInTheBackground_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("playDuring");
        QTest::newRow("opens") << QString() << false;
        QTest::newRow("Play pressed while it opens") << QString() << true;
        QTest::newRow("fails") << QStringLiteral("Not a media file") << false;
        QTest::newRow("fails, Play pressed while it opens")
            << QStringLiteral("Not a media file") << true;
    }
    // Checks two moments. While the open is pending, caption and label have changed but nothing is
    // reported and the device has seen only "open". Once it ends, the outcome has to match that of
    // a load that opens at once.
    void openInTheBackground()
    {
        QFETCH(QString, failure);
        QFETCH(bool, playDuring);
        const bool ok = failure.isEmpty();
        const QString path = QStringLiteral("/m/a.wav");
        const QStringList opened{QStringLiteral("open ") + path};
        dev->openInBackground = true;
        dev->mediaLength = 5000;
        clickLoad(path, failure);
        QCOMPARE(form->windowTitle(), QStringLiteral("a.wav"));
        QCOMPARE(form->Label1->text(), QStringLiteral("Loading......"));
        QCOMPARE(dev->calls, opened);
        QCOMPARE(errors->shown, QStringList{});
        QVERIFY(dialog->FileName.isEmpty());
        form->Timer1Timer(); // the monitor's tick does not wait for the open
        QVERIFY(form->media().opening());

        if (playDuring) {
            // Nothing here calls endOpen(), so the press and the round of events after it must be
            // enough to bring the pending open to its end.
            fixture->clickBar(TMediaPlayer::btPlay);
        } else {
            dev->endOpen();
        }
        QCoreApplication::processEvents();
        // With Play pressed and a good file the calls are "open /m/a.wav" then "play". If the open
        // fails, the press sends no command at all.
        QCOMPARE(dev->calls,
                 ok && playDuring ? opened + QStringList{QStringLiteral("play")} : opened);
        // The list holds exactly one text, so a failure reported by both the open and the press
        // would fail here.
        QCOMPARE(errors->shown, ok ? QStringList{} : QStringList{failure + QLatin1Char('.')});
        QCOMPARE(form->ScrollBar2->maximum(), ok ? 5000 : 255);
        QCOMPARE(form->Timer1->isActive(), ok);
        // After a Play that took effect the bar reads "011": Play no longer responds, Pause and
        // Previous do.
        QCOMPARE(responding(), !ok          ? QStringLiteral("000")
                               : playDuring ? QStringLiteral("011")
                                            : QStringLiteral("101"));
        // A failed file stays in the name box for the next dialog, as when it fails at once.
        QCOMPARE(dialog->FileName, ok ? QString() : path);
    }

    void cancelBeforeAnyLoadChangesNothing()
    {
        clickLoad(QString());
        QCOMPARE(errors->shown, QStringList{});
        QCOMPARE(form->windowTitle(), QStringLiteral("Korvane"));
        QVERIFY(form->Label1->text().isEmpty());
        QCOMPARE(form->ScrollBar2->maximum(), 255);
        QVERIFY(Fileext.isEmpty());
        QVERIFY(!form->Timer1->isActive());
        QVERIFY(dev->calls.isEmpty());
    }

    // Cancelling while a file is open runs the rest of the load again on that file. The range and
    // Fileext are spoiled by hand first, so that the test can see both being set anew.
    void cancelWithAFileOpenTakesItAgain()
    {
        dev->mediaLength = 7000;
        load(QStringLiteral("/m/a.mid"));
        form->ScrollBar2->setMaximum(10);
        Fileext = QStringLiteral("xyz");
        load(QString());
        QCOMPARE(form->ScrollBar2->maximum(), 7000);
        QCOMPARE(Fileext, QStringLiteral("mid"));
        QCOMPARE(dialog->seen.last().filterIndex, 4);
    }

    void secondLoadWhilePlaying()
    {
        dev->mediaLength = 90000;
        load(QStringLiteral("/m/long.wav"));
        // 80000 lies within the first file's 90000 but beyond the second file's 3000, so the
        // smaller range has to move the slider.
        form->ScrollBar2->setValue(80000);
        form->media().click(TMediaPlayer::btPlay, false);
        dev->mediaLength = 3000;
        load(QStringLiteral("/m/short.mid"));
        QVERIFY(dev->calls.contains(QStringLiteral("close")));
        QCOMPARE(dev->mode(), MediaMode::Stopped);
        QCOMPARE(form->ScrollBar2->maximum(), 3000);
        QCOMPARE(form->ScrollBar2->value(), 3000); // pulled back into the new range
        QVERIFY(form->Timer1->isActive());
    }

    // A length below zero ends the load before range, Fileext and timer are set, and without an
    // error. Zero is different: such a file counts as loaded and starts the timer.
    void negativeLengthIsRefusedSilently()
    {
        dev->mediaLength = -5;
        load(QStringLiteral("/m/odd.wav"));
        QCOMPARE(errors->shown, QStringList{});
        QCOMPARE(form->ScrollBar2->maximum(), 255);
        QVERIFY(Fileext.isEmpty());
        QVERIFY(!form->Timer1->isActive());
    }

    void captionRule_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("caption");
        QTest::newRow("folder") << "/a/b/c.wav"
                                << "c.wav";
        // A backslash and a colon end the folder part just as a slash does, so Windows-style paths
        // also give a bare file name.
        QTest::newRow("backslash") << "C:\\x\\y.mid"
                                   << "y.mid";
        QTest::newRow("colon") << "d:z.avi"
                               << "z.avi";
        QTest::newRow("bare") << "song.wav"
                              << "song.wav";
    }
    void captionRule()
    {
        QFETCH(QString, path);
        QFETCH(QString, caption);
        QCOMPARE(captionFor(path), caption);
    }
};

// The real dialog, shown without blocking so the test can look inside it.
class OpenDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void typedNamesAreTakenAsTyped_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exists");
        QTest::newRow("plain") << "song.wav" << true;
        // QFileDialog's name box takes double quotes as marks around separate names, so a name
        // that contains them needs care to come back whole.
        QTest::newRow("double quotes") << "say \"hi\" now.wav" << true;
        QTest::newRow("one double quote") << "12\" single.wav" << true;
        // The dialog accepts a name with no file behind it; finding that out is left to the open.
        QTest::newRow("missing file") << "not there.wav" << false;
        QTest::newRow("marks") << "-a #b %41 ?c 'd.wav" << true;
    }
    void typedNamesAreTakenAsTyped()
    {
        QFETCH(QString, name);
        QFETCH(bool, exists);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        if (exists) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QWidget owner;
        TOpenDialog open(&owner);
        open.Filter = QStringLiteral("All Files |*.wav;*.mid;*.avi");
        // Differs from the typed name, so a dialog that ignored the typing would fail the last
        // comparison.
        open.FileName = dir.filePath(QStringLiteral("x.wav"));
        bool typed = false;
        // Execute() blocks until the dialog closes, so the typing is scheduled beforehand and runs
        // inside the dialog's own event loop.
        QTimer::singleShot(200, [&] {
            auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(d);
            // This is the object name inside Qt's own dialog; a native platform dialog would have
            // no such child.
            auto* box = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(box);
            box->setText(path);
            QTest::keyClick(box, Qt::Key_Return);
            typed = true;
        });
        QVERIFY(open.Execute());
        // A QVERIFY that fails inside the lambda leaves only the lambda, so this flag shows that
        // the typing ran to its end.
        QVERIFY(typed);
        QCOMPARE(open.FileName, path);
    }

    void filterEntries()
    {
        const QString filter =
            QStringLiteral("Wave files (*.WAV)|*.wav|Midi files (*.MID)|*.mid|"
                           "Video Files (*.AVI)|*.avi|All Files |*.wav;*.mid;*.avi");
        // Each pair of label and patterns becomes one entry, with the semicolons turned into
        // spaces. "All Files " keeps its trailing blank, hence the two spaces before the bracket.
        QCOMPARE(qtNameFilters(filter),
                 (QStringList{"Wave files (*.WAV) (*.wav)", "Midi files (*.MID) (*.mid)",
                              "Video Files (*.AVI) (*.avi)", "All Files  (*.wav *.mid *.avi)"}));
    }

    void listsByEntryRegardlessOfCase_data()
    {
        QTest::addColumn<int>("filterIndex");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("wave") << 1 << QStringList{"a.wav", "b.WAV", "c.Wav"};
        // f.txt is created too but belongs to neither list, which shows that the filter really
        // hides files.
        QTest::newRow("all") << 4 << QStringList{"a.wav", "b.WAV", "c.Wav", "d.MID", "e.avi"};
    }
    void listsByEntryRegardlessOfCase()
    {
        QFETCH(int, filterIndex);
        QFETCH(QStringList, listed);
        QTemporaryDir dir;
        for (const char* name : {"a.wav", "b.WAV", "c.Wav", "d.MID", "e.avi", "f.txt"}) {
            QFile f(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QWidget owner;
        TOpenDialog open(&owner);
        open.Filter = QStringLiteral("Wave files (*.WAV)|*.wav|Midi files (*.MID)|*.mid|"
                                     "Video Files (*.AVI)|*.avi|All Files |*.wav;*.mid;*.avi");
        open.FilterIndex = filterIndex;
        open.FileName = dir.filePath(QStringLiteral("a.wav"));
        // Sets the dialog up without running it, so that it can be shown with open(), which
        // returns at once.
        open.prepare();
        QFileDialog* d = open.dialog();
        d->open();
        auto* entries = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        QVERIFY(entries);
        // FilterIndex counts from 1 and the combo box from 0.
        QCOMPARE(entries->currentIndex(), filterIndex - 1);
        auto* view = d->findChild<QListView*>(QStringLiteral("listView"));
        QVERIFY(view);
        QStringList shown;
        // Qt's file model reads the folder in the background, so the rows are collected afresh and
        // compared until they match or five seconds pass. Sorting makes the result independent of
        // the view's order.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                shown.clear();
                const QModelIndex root = view->rootIndex();
                for (int r = 0; r < view->model()->rowCount(root); ++r)
                    shown << view->model()->index(r, 0, root).data().toString();
                shown.sort();
                return shown == listed;
            }(),
            5000);
        d->reject();
    }
};

// QTEST_MAIN serves a single class, so this runs both by hand. qExec() returns the number of
// failed tests, and the sum becomes the exit status: zero only when both classes pass.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int failures = 0;
    {
        LoadActionTest t;
        failures += QTest::qExec(&t, argc, argv);
    }
    {
        OpenDialogTest t;
        failures += QTest::qExec(&t, argc, argv);
    }
    return failures;
}
#include "test_loadaction.moc"
