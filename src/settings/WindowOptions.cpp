#include "settings/WindowOptions.h"

#include "playback/TransportBar.h"
#include "shell/Tplayform.h"

#include <QAction>

void readWindowSettings(Tplayform& form)
{
    // Nothing is stored yet: the first-run place and options.
    form.move(500, 400);
    form.Hint1->setChecked(true);
    form.ShowHint = form.Hint1->isChecked();
    form.Alwaysontop1->setChecked(true);
    form.setStayOnTop(form.Alwaysontop1->isChecked());
}

void Tplayform::FormClose()
{
    // Back to the start; with nothing open there is nothing to say.
    try {
        MediaPlayer1->previous();
    } catch (const EMCIDeviceError&) {
    }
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

void Tplayform::About1Click() {}
