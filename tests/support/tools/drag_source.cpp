// Another program's window that things are dragged from, for the end-to-end drop test:
//
//   korvane_drag_source X Y ITEM...
//
// Shows a small window titled "Drag source" at (X, Y). A drag started on it with the left
// button carries the items as URLs (an absolute path is a local file, anything else is taken
// as a URL). When the drag ends it prints "dropped: copy" (taken) or "dropped: none"
// (refused), and quits a few seconds later: the target asks for the items after the drop, as
// from a file manager that stays open.

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {
class Source : public QWidget
{
public:
    explicit Source(QList<QUrl> urls) : urls_(std::move(urls))
    {
        setWindowTitle(QStringLiteral("Drag source"));
        setFixedSize(160, 90);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton)
            pressedAt_ = e->position().toPoint();
    }

    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (!(e->buttons() & Qt::LeftButton) || started_ ||
            (e->position().toPoint() - pressedAt_).manhattanLength() <
                QApplication::startDragDistance())
            return;
        started_ = true;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(urls_);
        drag->setMimeData(data);
        const Qt::DropAction done = drag->exec(Qt::CopyAction);
        std::printf("dropped: %s\n", done == Qt::CopyAction ? "copy" : "none");
        std::fflush(stdout);
        QTimer::singleShot(5000, qApp, &QApplication::quit);
    }

private:
    QList<QUrl> urls_;
    QPoint pressedAt_;
    bool started_ = false;
};
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: korvane_drag_source X Y ITEM...\n");
        return 2;
    }
    QList<QUrl> urls;
    for (const QString& item : args.mid(3))
        urls.append(item.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(item) : QUrl(item));
    Source source(urls);
    source.move(args[1].toInt(), args[2].toInt());
    source.show();
    return QApplication::exec();
}
