#pragma once

#include "playback/OpenDialog.h"

#include <QList>

// A file dialog that answers as the test tells it: pick a name, or cancel.
class ScriptedDialog : public FileOpenDialog
{
public:
    struct Seen
    {
        int filterIndex;
        QString fileName; // what the name box held when the dialog opened
    };
    QList<Seen> seen;
    QString answer; // the name to pick; empty cancels

    bool Execute() override
    {
        seen.append({FilterIndex, FileName});
        if (answer.isEmpty())
            return false;
        FileName = answer;
        return true;
    }
};
