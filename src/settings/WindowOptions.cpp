#include "settings/WindowOptions.h"

#include "playback/TransportBar.h"
#include "settings/IniFile.h"
#include "shell/Tplayform.h"

#include <QAction>

namespace {
const QString kSettingsFile = QStringLiteral("korvane2012.INI");
const QString kForm = QStringLiteral("Form");
} // namespace

void readWindowSettings(Tplayform& form)
{
    const TIniFile ini(kSettingsFile);
    form.move(ini.ReadInteger(kForm, QStringLiteral("Left"), 500), form.y());
    form.move(form.x(), ini.ReadInteger(kForm, QStringLiteral("Top"), 400));
    form.Hint1->setChecked(ini.ReadBool(kForm, QStringLiteral("Show Hint"), true));
    form.ShowHint = form.Hint1->isChecked();
    form.Alwaysontop1->setChecked(ini.ReadBool(kForm, QStringLiteral("Always on Top"), true));
    form.setStayOnTop(form.Alwaysontop1->isChecked());
}

void Tplayform::FormClose()
{
    // Back to the start; with nothing open there is nothing to say.
    try {
        MediaPlayer1->previous();
    } catch (const EMCIDeviceError&) {
    }
    TIniFile ini(kSettingsFile);
    ini.WriteInteger(kForm, QStringLiteral("Left"), x());
    ini.WriteInteger(kForm, QStringLiteral("Top"), y());
    ini.WriteBool(kForm, QStringLiteral("Show Hint"), Hint1->isChecked());
    ini.WriteBool(kForm, QStringLiteral("Always on Top"), Alwaysontop1->isChecked());
}

void Tplayform::Alwaysontop1Click()
{
    Alwaysontop1->setChecked(!Alwaysontop1->isChecked());
    setStayOnTop(Alwaysontop1->isChecked());
}

void Tplayform::Hint1Click()
{
    Hint1->setChecked(!Hint1->isChecked());
    ShowHint = Hint1->isChecked();
}
