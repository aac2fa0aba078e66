// The program's texts follow a loaded translation, and without one stay exactly as written.

#include "shell/Translations.h"
#include "support/FormFixture.h"
#include "support/OffscreenMain.h"

#include <QAction>
#include <QPushButton>
#include <QTranslator>

// Translators belong to the application, not to a form, so they would outlast the test that
// installed them. Each row therefore installs its own and cleanup() takes them away again.
class TranslationsTest : public QObject
{
    Q_OBJECT

    static void dropTranslations()
    {
        // Finds the translators that are children of the application object. The list is a
        // separate copy of the pointers, so deleting a child does not disturb the loop.
        const auto translators = QCoreApplication::instance()->findChildren<QTranslator*>();
        for (QTranslator* t : translators) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
    }

private slots:
    void cleanup() { dropTranslations(); }

    void textsFollowTheLanguage_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("menuItem");
        QTest::addColumn<QString>("loading");
        QTest::addColumn<QString>("noDevice");
        QTest::addColumn<QString>("qtText"); // one of Qt's own, from its file dialog

        QTest::newRow("English as written")
            << QLocale(QLocale::English, QLocale::UnitedStates) << "Load file"
            << "Always on top"
            << "Loading......"
            << "No MCI device open."
            << "Look in:";
        QTest::newRow("C locale as written") << QLocale::c() << "Load file"
                                             << "Always on top"
                                             << "Loading......"
                                             << "No MCI device open."
                                             << "Look in:";
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << "Datei laden"
                                << "Immer im Vordergrund"
                                << "Lädt......"
                                << "Kein MCI-Gerät geöffnet."
                                << "Suchen in:";
        // No translation of the program's own: its texts stay; Qt's are there.
        QTest::newRow("French") << QLocale(QLocale::French, QLocale::France) << "Load file"
                                << "Always on top"
                                << "Loading......"
                                << "No MCI device open."
                                << "Voir dans :";
    }
    void textsFollowTheLanguage()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, button);
        QFETCH(QString, menuItem);
        QFETCH(QString, loading);
        QFETCH(QString, noDevice);
        QFETCH(QString, qtText);

        // Has to come before the form is built, so that texts looked up during construction are
        // already translated.
        installTranslations(locale);
        FormFixture fx;
        QCOMPARE(fx.form->Button1->text(), button);
        QCOMPARE(fx.form->Alwaysontop1->text(), menuItem);
        // Asks for the text by Qt's own context and source string, so no file dialog has to open.
        // Without a match translate() returns the source text, which is what the English and C
        // rows expect.
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), qtText);

        // Play with nothing open: the bar's own error, in the error box.
        guarded([&] { fx.form->media().click(TMediaPlayer::btPlay, true); });
        // Compared before the load below, so the list holds the Play error alone.
        QCOMPARE(fx.errors->shown, QStringList{noDevice});

        fx.load(QStringLiteral("/music/broken.wav"), 1000, QStringLiteral("cannot open"));
        QCOMPARE(fx.form->Label1->text(), loading);
    }

    // What the load dialog offers, untouched in the source language.
    void filterAsWritten()
    {
        FormFixture fx;
        // Labels and patterns alternate between the bars, giving four pairs, the last with three
        // patterns parted by semicolons. The comparison is exact, so even the space after "All
        // Files" counts.
        QCOMPARE(fx.form->OpenDialog1->Filter,
                 QStringLiteral("Wave files (*.WAV)|*.wav|Midi files (*.MID)|*.mid|"
                                "Video Files (*.AVI)|*.avi|All Files |*.wav;*.mid;*.avi"));
    }
};

KORVANE_OFFSCREEN_TEST_MAIN(TranslationsTest)
#include "test_translations.moc"
