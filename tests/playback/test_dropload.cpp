// Files dropped onto the player window: loaded as the "Load file" dialog loads them, and
// anything else refused without a trace.

#include "support/FormFixture.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <optional>

namespace {

// Everything a load leaves behind that the user or the next handler can see.
struct LoadState
{
    QString title;
    QString label;
    QStringList calls;
    int sliderMax = 0;
    QString fileext;
    bool timerOn = false;
    QStringList errors;
    // Compares every field, so a field added here joins the comparisons by itself, but describe()
    // must be extended by hand to show it.
    bool operator==(const LoadState&) const = default;
};

// Copies everything out of the fixture, so the result outlives it. Fileext does not belong to the
// fixture, so take the state before another form loads a file.
LoadState stateOf(const FormFixture& f)
{
    return {f.form->windowTitle(),
            f.form->Label1->text(),
            f.dev->calls,
            f.form->ScrollBar2->maximum(),
            Fileext,
            f.form->Timer1->isActive(),
            f.errors->shown};
}

char* describe(const LoadState& s)
{
    // The three strings fill %1 to %3 in one pass, then each later call fills the lowest number
    // left. The timer flag prints as 1 or 0.
    const QString text = QStringLiteral("title=%1 label=%2 calls=[%3] max=%4 ext=%5 timer=%6 "
                                        "errors=[%7]")
                             .arg(s.title, s.label, s.calls.join(QLatin1Char(',')))
                             .arg(s.sliderMax)
                             .arg(s.fileext)
                             .arg(s.timerOn)
                             .arg(s.errors.join(QLatin1Char(',')));
    // The text dies with this function, so the caller gets a heap copy, which Qt Test frees with
    // delete[] after printing.
    return qstrdup(qPrintable(text));
}

// The caller keeps ownership: the drag events hold only a bare pointer, so the data must live
// until dragOnto() returns.
std::unique_ptr<QMimeData> filesData(const QList<QUrl>& urls)
{
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

// Sends enter, move and drop as the window system delivers them; says which were accepted.
struct DragAnswers
{
    bool enter = false;
    bool move = false;
    bool drop = false;
};

// Enter has to come first, since Qt hands the move and the drop to the widget that accepted it.
// All three are sent even after a refusal. With the default point, enter is at (60, 20), move and
// drop at (65, 25).
DragAnswers dragOnto(QWidget* target, const QMimeData* data, QPoint at = {60, 20})
{
    DragAnswers answers;
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, data,
                          Qt::LeftButton, Qt::NoModifier);
    // Cleared before sending, here and below, so that a true answer can only come from a handler
    // that accepted the event.
    enter.setAccepted(false);
    QCoreApplication::sendEvent(target, &enter);
    answers.enter = enter.isAccepted();
    QDragMoveEvent move(at + QPoint(5, 5), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, data,
                        Qt::LeftButton, Qt::NoModifier);
    move.setAccepted(false);
    QCoreApplication::sendEvent(target, &move);
    answers.move = move.isAccepted();
    QDropEvent drop(QPointF(at + QPoint(5, 5)), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction,
                    data, Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(false);
    QCoreApplication::sendEvent(target, &drop);
    answers.drop = drop.isAccepted();
    // The load itself follows once the drop is answered.
    QCoreApplication::processEvents();
    return answers;
}

} // namespace

namespace QTest {
// QCOMPARE uses this to print both states when they differ. The specialisation must stand before
// the first comparison of two LoadStates.
template <> char* toString(const LoadState& s)
{
    return describe(s);
}
} // namespace QTest

class DropLoadTest : public QObject
{
    Q_OBJECT

private slots:
    // The same file picked in the dialog and dropped leaves the same window, device and report.
    void dropLoadsAsTheDialog_data()
    {
        // Length and failure are what the device is told to answer, not expected results: what the
        // dialog leaves behind is the expectation for each row.
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("failure");
        QTest::newRow("wave") << "/music/tone.wav" << 12000 << QString();
        QTest::newRow("midi") << "/music/tune.mid" << 4000 << QString();
        QTest::newRow("upper case") << "/music/TONE.WAV" << 3000 << QString();
        // The space and the ö must survive the trip through the URL, because the test looks for
        // "open " followed by this exact path.
        QTest::newRow("spaces and unicode") << "/music/my s\u00f6ng.avi" << 9000 << QString();
        QTest::newRow("length out of range") << "/music/odd.wav" << -1 << QString();
        QTest::newRow("open fails")
            << "/music/broken.wav" << 5000 << QStringLiteral("The file could not be opened");
    }
    void dropLoadsAsTheDialog()
    {
        QFETCH(QString, path);
        QFETCH(int, length);
        QFETCH(QString, failure);

        LoadState picked;
        {
            FormFixture f;
            f.load(path, length, failure);
            // dragOnto() also runs the pending events before it returns, so both states are taken
            // at the same stage.
            QCoreApplication::processEvents();
            picked = stateOf(f);
        }
        LoadState dropped;
        {
            FormFixture f;
            // The drop has no counterpart to the arguments of load(), so the device is prepared by
            // hand before the events are sent.
            f.dev->mediaLength = length;
            f.dev->failOpenWith = failure;
            auto data = filesData({QUrl::fromLocalFile(path)});
            const DragAnswers answers = dragOnto(f.form.get(), data.get());
            QVERIFY(answers.enter && answers.move && answers.drop);
            dropped = stateOf(f);
            QVERIFY2(f.dialog->seen.isEmpty(), "a drop must not open the dialog");
        }
        QCOMPARE(dropped, picked);
        // Two routes that both did nothing would compare equal. This proves that the file reached
        // the device, even in the row whose open fails.
        QCOMPARE(dropped.calls.contains(QStringLiteral("open ") + path), true);
    }

    // After a file is playing, dropping another replaces it as loading another does.
    void dropReplacesTheLoadedFile()
    {
        FormFixture f;
        f.load(QStringLiteral("/music/first.wav"), 8000);
        const qsizetype m = f.mark();
        auto data = filesData({QUrl::fromLocalFile(QStringLiteral("/music/second.mid"))});
        QVERIFY(dragOnto(f.form.get(), data.get()).drop);
        QVERIFY(f.since(m).contains(QStringLiteral("open /music/second.mid")));
        QCOMPARE(f.form->windowTitle(), QStringLiteral("second.mid"));
        QCOMPARE(Fileext, QStringLiteral("mid"));
    }

    void severalFilesLoadTheFirst()
    {
        FormFixture f;
        // The web address at the end does not spoil the drop, as the first entry decides. The
        // remote-first row below has the opposite order and is refused.
        auto data = filesData({QUrl::fromLocalFile(QStringLiteral("/music/a.wav")),
                               QUrl::fromLocalFile(QStringLiteral("/music/b.mid")),
                               QUrl(QStringLiteral("https://example.org/c.wav"))});
        QVERIFY(dragOnto(f.form.get(), data.get()).drop);
        QCOMPARE(f.dev->openedPath, QStringLiteral("/music/a.wav"));
        // Joined into one string, so that the second file is found inside any call, not just as a
        // whole entry.
        QVERIFY(!f.dev->calls.join(QLatin1Char(' ')).contains(QStringLiteral("b.mid")));
        QCOMPARE(f.form->windowTitle(), QStringLiteral("a.wav"));
    }

    // Nothing but a local file is taken: the drag is refused and nothing changes.
    void othersAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("web address") << "url";
        QTest::newRow("remote first, file second") << "remote-first";
        QTest::newRow("plain text naming a file") << "text";
        QTest::newRow("no data at all") << "empty";
        QTest::newRow("a folder") << "folder";
        QTest::newRow("empty url") << "empty-url";
    }
    void othersAreRefused()
    {
        QFETCH(QString, kind);
        // A real folder on disk, while the /music paths are only names that no test here creates.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The "empty" kind matches no branch below and leaves this without any format.
        auto data = std::make_unique<QMimeData>();
        if (kind == QLatin1String("url"))
            data->setUrls({QUrl(QStringLiteral("https://example.org/song.wav"))});
        else if (kind == QLatin1String("remote-first"))
            data->setUrls({QUrl(QStringLiteral("sftp://host/song.wav")),
                           QUrl::fromLocalFile(QStringLiteral("/music/a.wav"))});
        else if (kind == QLatin1String("text"))
            data->setText(QStringLiteral("/music/a.wav"));
        else if (kind == QLatin1String("folder"))
            data->setUrls({QUrl::fromLocalFile(folder.path())});
        else if (kind == QLatin1String("empty-url"))
            data->setUrls({QUrl()});

        for (bool loadedBefore : {false, true}) {
            FormFixture f;
            if (loadedBefore)
                f.load(QStringLiteral("/music/kept.wav"), 7000);
            // Runs what the load left pending before the snapshot. Otherwise dragOnto() would run
            // it, and a change that the refused drag did not cause could show up.
            QCoreApplication::processEvents();
            const LoadState before = stateOf(f);
            const DragAnswers answers = dragOnto(f.form.get(), data.get());
            QVERIFY2(
                !answers.enter && !answers.move && !answers.drop,
                qPrintable(
                    QStringLiteral("accepted with a file loaded before: %1").arg(loadedBefore)));
            // The state includes the errors shown, so a refusal that reported something would fail
            // here too.
            QCOMPARE(stateOf(f), before);
        }
    }

    // Drags reach the window over any of its controls.
    void windowTakesDrops()
    {
        FormFixture f;
        QVERIFY(f.form->acceptDrops());
        // The search covers nested controls as well. One that accepted drops would get the drag
        // itself, while Qt offers a drag over the others to their parents, up to the window.
        for (QWidget* child : f.form->findChildren<QWidget*>())
            QVERIFY2(!child->acceptDrops(), qPrintable(child->objectName()));
    }
};

QTEST_MAIN(DropLoadTest)
#include "test_dropload.moc"
