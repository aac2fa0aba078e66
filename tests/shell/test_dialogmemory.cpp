// Loads through the real file dialog, in the program's own style, leave the heap where they
// found it: what a dialog drew goes with it, and the next one reuses the style's icons. On the
// offscreen platform, so that its dialogs take no other test's focus.

#include "playback/OpenDialog.h"
#include "shell/PlayerStyle.h"
#include "support/IsolatedConfig.h"
#include "support/OffscreenMain.h"

#include <QApplication>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <cstddef>
#include <optional>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_ASAN 1
#endif
#if defined(KORVANE_ASAN)
// From the sanitizer's runtime; GCC ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Bytes the process holds from malloc right now, over all threads; none where the C library
// cannot tell.
std::optional<std::size_t> liveHeapBytes()
{
#if defined(KORVANE_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    return std::nullopt;
#endif
}

// Picks path as a user does once the dialog, opened on its folder, lists it: the dialog drawn
// whole, the name typed, Return.
bool pick(TOpenDialog& open, const QString& path, int listed)
{
    open.FileName = path;
    QTimer::singleShot(0, [path, listed] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* box = d ? d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        auto* model = d ? d->findChild<QFileSystemModel*>() : nullptr;
        if (!box || !model)
            return;
        const QString folder = QFileInfo(path).absolutePath();
        if (!QTest::qWaitFor([&] { return model->rowCount(model->index(folder)) == listed; }))
            qWarning("the dialog did not list %s", qPrintable(folder));
        (void)d->grab();
        box->setText(path);
        QTest::keyClick(box, Qt::Key_Return);
    });
    const bool picked = open.Execute();
    // What a dialog's teardown leaves to the event loop goes, as the window's own loop lets it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return picked;
}

} // namespace

class DialogMemoryTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<IsolatedConfig> config;
    QTemporaryDir media;
    QStringList files;

private slots:
    void initTestCase()
    {
        config = std::make_unique<IsolatedConfig>();
        QApplication::setStyle(new PlayerStyle);
        QVERIFY(media.isValid());
        for (const char* name : {"w.wav", "m.mid", "v.avi"}) {
            QFile f(QDir(media.path()).filePath(QLatin1String(name)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            files << f.fileName();
        }
    }

    void dialogsShareTheStylesIcons()
    {
        QWidget owner;
        TOpenDialog open(&owner);
        auto backIcon = [&] {
            auto* back = open.dialog()->findChild<QToolButton*>(QStringLiteral("backButton"));
            return back ? back->icon().cacheKey() : 0;
        };
        const qint64 first = backIcon();
        QVERIFY(first != 0);
        QVERIFY(pick(open, files[0], int(files.size())));
        QCOMPARE(backIcon(), first); // a new dialog by now
    }

    void loadsDoNotGrowTheHeap()
    {
        if (!liveHeapBytes())
            QSKIP("this C library does not say how much of its heap is in use");
        QWidget owner;
        TOpenDialog open(&owner);
        open.Filter = QStringLiteral("All Files |*.wav;*.mid;*.avi");
        const int listed = int(files.size());
        // The first loads fill what is kept for the run: fonts' glyphs, the style's icons.
        for (int i = 0; i < 6; ++i)
            QVERIFY(pick(open, files[i % listed], listed));
        const std::size_t before = *liveHeapBytes();
        constexpr int loads = 30;
        for (int i = 0; i < loads; ++i)
            QVERIFY(pick(open, files[i % listed], listed));
        const std::size_t after = *liveHeapBytes();
        const double perLoad = (double(after) - double(before)) / loads;
        qInfo("heap in use: %zu -> %zu bytes, %.0f a load", before, after, perLoad);
        // The pictures each dialog left in Qt's pixmap cache came to 23 kB a load here; what
        // is left is about 1 kB a load of the cache's names for them, which it drops within a
        // minute.
        QVERIFY2(perLoad < 8000, qPrintable(QStringLiteral("%1 bytes a load").arg(perLoad)));
    }
};

KORVANE_OFFSCREEN_TEST_MAIN(DialogMemoryTest)
#include "test_dialogmemory.moc"
