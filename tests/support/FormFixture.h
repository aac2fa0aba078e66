#pragma once

#include "playback/LoadAction.h"
#include "playback/TransportBar.h"
#include "shell/Tplayform.h"
#include "support/ErrorCatcher.h"
#include "support/IsolatedConfig.h"
#include "support/ScriptedDevice.h"
#include "support/ScriptedDialog.h"

#include <QtTest>
#include <memory>

// A shown player window over a scripted device and dialog, with errors collected.
struct FormFixture
{
    IsolatedConfig config;
    std::unique_ptr<ErrorCatcher> errors = std::make_unique<ErrorCatcher>();
    ScriptedDevice* dev = nullptr;
    ScriptedDialog* dialog = nullptr;
    std::unique_ptr<Tplayform> form;

    FormFixture()
    {
        Fileext.clear();
        auto device = std::make_unique<ScriptedDevice>();
        auto scripted = std::make_unique<ScriptedDialog>();
        dev = device.get();
        dialog = scripted.get();
        form = std::make_unique<Tplayform>(std::move(device), std::move(scripted));
        form->show();
    }

    // Loads a file as "Load file" does; a non-empty failure makes its open fail.
    void load(const QString& path, std::int32_t length = 10000, const QString& failure = {})
    {
        dialog->answer = path;
        dev->mediaLength = length;
        dev->failOpenWith = failure;
        guarded([this] { form->Button1Click(); });
    }

    void clickBar(TMediaPlayer::Button b)
    {
        QTest::mouseClick(form->MediaPlayer1, Qt::LeftButton, {},
                          form->MediaPlayer1->buttonRect(b).center());
        QCoreApplication::processEvents();
    }

    // The device's calls since the mark.
    qsizetype mark() const { return dev->calls.size(); }
    QStringList since(qsizetype m) const { return dev->calls.mid(m); }
};
