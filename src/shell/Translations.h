#pragma once

#include <QLocale>

// Loads the program's own texts and Qt's (its dialogs' buttons and labels) for a language, the
// desktop's by default. Without a translation for it the texts stay as written in the source.
// Call before the windows are made: they take their texts when they are built.
void installTranslations(const QLocale& locale = QLocale());
