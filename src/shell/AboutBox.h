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

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
};

extern TAboutbox* Aboutbox;
