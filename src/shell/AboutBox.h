#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;

// The About box: made once, hidden, and shown modally from the player window's menu.
class TAboutbox : public QDialog
{
    Q_OBJECT

public:
    explicit TAboutbox(QWidget* owner);
    ~TAboutbox() override;

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
};

extern TAboutbox* Aboutbox;

// Makes the hidden box into Aboutbox, owned by owner, unless it is there already. Start-up
// makes it once the window has been painted; the menu's item makes it if it is not there yet.
void createAboutbox(QWidget* owner);
