// The floor for start-up: a bare Qt 6 Widgets window of Korvane's size holding the same
// controls in the same places (a push button, a 115x30 custom-painted bar, a check box, a
// label, a horizontal scroll bar, a context menu), and nothing else: no media, no settings, no
// icon, no style. Linked to Qt Widgets only.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QWidget>

namespace {
class Bar : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        for (int i = 0; i < 3; ++i)
            p.drawRect(i * width() / 3, 0, width() / 3 - 1, height() - 1);
    }
};
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Korvane floor"));
    window.setFixedSize(198, 143);
    window.move(977, 201);

    auto* load = new QPushButton(QStringLiteral("Load file"), &window);
    load->setGeometry(37, 4, 117, 33);
    auto* bar = new Bar(&window);
    bar->setGeometry(24, 44, 115, 30);
    auto* repeat = new QCheckBox(QString(QChar(0x21BB)), &window);
    repeat->setGeometry(143, 52, 45, 17);
    auto* label = new QLabel(&window);
    label->setGeometry(39, 88, 117, 16);
    auto* slider = new QScrollBar(Qt::Horizontal, &window);
    slider->setGeometry(15, 116, 163, 16);
    slider->setRange(0, 255);
    auto* menu = new QMenu(&window);
    menu->addAction(QStringLiteral("About"));

    window.show();
    return QApplication::exec();
}
