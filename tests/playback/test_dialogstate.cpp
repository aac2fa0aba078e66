// The file dialog leaves nothing in the user's configuration or home folder, and leaves a
// toolkit settings file that the user already had exactly as it was. Runs on the offscreen
// platform unless told otherwise, so that its dialog takes no other test's focus.

#include "playback/OpenDialog.h"
#include "support/FileList.h"
#include "support/IsolatedConfig.h"
#include "support/OffscreenMain.h"
#include "support/ScopedEnv.h"

#include <QApplication>
#include <QDirIterator>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

namespace {
using fixtures::filesUnder;

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Picks path in a real dialog, typed into its name box as a user does.
bool pick(TOpenDialog& open, const QString& path)
{
    QTimer::singleShot(200, [path] {
        auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        auto* box = d ? d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!box)
            return;
        box->setText(path);
        QTest::keyClick(box, Qt::Key_Return);
    });
    return open.Execute();
}
} // namespace

class DialogStateTest : public QObject
{
    Q_OBJECT

    // Set before the first dialog: Qt settles its settings folders once per process.
    QTemporaryDir home;
    std::unique_ptr<ScopedEnv> homeEnv;
    std::unique_ptr<IsolatedConfig> config;
    const QByteArray usersOwn = "[General]\nkept=as the user left it\n";

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        homeEnv = std::make_unique<ScopedEnv>("HOME", home.path().toLocal8Bit());
        config = std::make_unique<IsolatedConfig>();
        QFile own(QDir(config->folder()).filePath(QStringLiteral("QtProject.conf")));
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.write(usersOwn);
    }

    void loadsLeaveNoToolkitState()
    {
        QTemporaryDir media;
        QVERIFY(media.isValid());
        const QString picked = QDir(media.path()).filePath(QStringLiteral("a.wav"));
        {
            QWidget owner;
            TOpenDialog open(&owner);
            open.Filter = QStringLiteral("All Files |*.wav;*.mid;*.avi");
            QVERIFY(pick(open, picked));
            QCOMPARE(open.FileName, picked);
        }
        QCOMPARE(filesUnder(config->folder()), QStringList{QStringLiteral("QtProject.conf")});
        QCOMPARE(contents(QDir(config->folder()).filePath(QStringLiteral("QtProject.conf"))),
                 usersOwn);
        // HOME holds the configuration folder only when XDG_CONFIG_HOME is unset.
        QCOMPARE(filesUnder(home.path()), QStringList{});
    }

    // Within the run, the next dialog opens as the last one was left, kept in memory: its
    // folder, and its view as the user switched it.
    void theNextDialogOpensAsTheLastWasLeft()
    {
        QTemporaryDir media;
        QVERIFY(media.isValid());
        const QString picked = QDir(media.path()).filePath(QStringLiteral("a.wav"));
        QWidget owner;
        TOpenDialog open(&owner);
        open.Filter = QStringLiteral("All Files |*.wav;*.mid;*.avi");
        // The dialog opens on the folder of the name it is given, as the user would browse there.
        open.FileName = picked;
        QTimer::singleShot(0, [] {
            if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
                d->setViewMode(QFileDialog::List);
        });
        QVERIFY(pick(open, picked));
        open.FileName.clear();
        open.prepare();
        QCOMPARE(QDir(open.dialog()->directory()).canonicalPath(),
                 QDir(media.path()).canonicalPath());
        QCOMPARE(open.dialog()->viewMode(), QFileDialog::List);
        QCOMPARE(filesUnder(config->folder()), QStringList{QStringLiteral("QtProject.conf")});
    }
};

KORVANE_OFFSCREEN_TEST_MAIN(DialogStateTest)
#include "test_dialogstate.moc"
