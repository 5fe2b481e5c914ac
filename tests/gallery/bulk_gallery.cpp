// Shows the bulk views of the dashboard on their own, for checking them by eye: the selection header and the bulk
// toolbar, the drop area (at rest and while files hover), the bulk picker with a few items and the progress sheet.
// It runs in a throw-away home folder, so nothing of the real one is read or changed.
// `bulk_gallery [--screenshots DIR]`: saves one PNG per view into DIR and quits.
#include "GalleryHome.h"

#include "ui/dashboard/BulkFilePickerView.h"
#include "ui/dashboard/BulkOperationsToolbar.h"
#include "ui/dashboard/BulkProgressView.h"
#include "ui/dashboard/DropAreaView.h"
#include "ui/dashboard/SelectionHeader.h"
#include "ui/design/Colors.h"
#include "ui/dialogs/SheetHost.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QMainWindow>
#include <QMimeData>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Builds a record in memory only; no file is created for it. The name doubles as the id, so each
// sample needs a name of its own.
ProtectedItem item(const QString& name, bool mounted) {
    ProtectedItem result;
    result.id = name;
    result.originalName = name;
    result.originalPath = QDir::homePath() + QLatin1Char('/') + name;
    result.isMounted = mounted;
    return result;
}

// Creates a small file below the home folder, with its parent folders, and returns the absolute
// path. A file already there is overwritten, and the path comes back even if the file could not be
// opened.
QString touch(const QString& relative) {
    const QString path = QDir::homePath() + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("sample");
    return path;
}

} // namespace

int main(int argc, char* argv[]) {
    // Declared before the application and the window, so it is destroyed after both of them.
    GalleryHome home;
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--screenshots"));
    // `--screenshots out` gives "out". Without the flag, or with nothing after it, the folder is
    // empty and the window stays open for viewing.
    const QString folder = at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Cobaltwren"));
    auto* central = new QWidget;
    central->setAutoFillBackground(true);
    QPalette palette = central->palette();
    palette.setColor(QPalette::Window, Colors::bgBody());
    central->setPalette(palette);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The handlers do nothing, because the toolbar is here for its look only.
    BulkOperationsToolbar::Actions actions;
    actions.onBulkUnlock = [] {};
    actions.onBulkLock = [] {};
    actions.onBulkRemove = [] {};
    actions.onBulkShred = [] {};
    actions.onClearSelection = [] {};
    auto* toolbar = new BulkOperationsToolbar(actions);
    // The count is passed apart from the list. The three items mix one mounted with two unmounted.
    toolbar->setSelection(5, {item("Budget.xlsx", false), item("Holiday", true), item("notes.txt", false)});
    layout->addWidget(toolbar);
    auto* dropArea = new DropAreaView;
    layout->addWidget(dropArea);
    auto* header = new SelectionHeader;
    header->setState(true, 3, 3);
    layout->addWidget(header);
    auto* hoveredDrop = new DropAreaView;
    layout->addWidget(hoveredDrop);
    layout->addStretch(1);
    // The window takes ownership of the central widget and, through it, of each view added to the
    // layout.
    window.setCentralWidget(central);
    window.resize(1200, 520);
    SheetHost::setMainWindow(&window);
    SheetHost::installSheets();
    window.show();

    // The drag event keeps only a pointer to this data, so it has to live until the event has been
    // delivered.
    QMimeData hovering;
    hovering.setUrls({QUrl::fromLocalFile(touch(QStringLiteral("Desktop/report.pdf")))});
    // Stands in for a real drag. No leave event is sent afterwards, so this second drop area keeps
    // its hovered look beside the one at rest.
    QDragEnterEvent enter(QPoint(600, 80), Qt::CopyAction, &hovering, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(hoveredDrop, &enter);

    BulkFilePickerView* picker = BulkFilePickerView::present();
    // Passes three files and one folder: the picture is created first, then the path of its parent
    // folder is taken.
    picker->handleFileSelection({{touch(QStringLiteral("Documents/Budget 2024.xlsx")),
                                  QFileInfo(touch(QStringLiteral("Pictures/Holiday/1.jpg"))).path(),
                                  touch(QStringLiteral("Documents/A rather long file name that needs shortening in "
                                                       "the middle to fit.pdf")),
                                  touch(QStringLiteral("Desktop/notes.txt"))},
                                 std::nullopt,
                                 false});

    // Shared by the two timers below: the first fills it, the second reads it. It turns null by
    // itself if the sheet is deleted in between.
    QPointer<BulkProgressView> progress;
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        // The delay lets the event loop lay out and paint the views first. The picker is saved
        // before it is dismissed, and only then does the progress sheet open, so the two never
        // share a picture.
        QTimer::singleShot(600, &app, [&] {
            window.grab().save(folder + QStringLiteral("/window.png"));
            toolbar->grab().save(folder + QStringLiteral("/toolbar.png"));
            header->grab().save(folder + QStringLiteral("/selection-header.png"));
            dropArea->grab().save(folder + QStringLiteral("/drop-area.png"));
            hoveredDrop->grab().save(folder + QStringLiteral("/drop-area-targeted.png"));
            picker->grab().save(folder + QStringLiteral("/picker.png"));
            picker->dismiss();
            progress = BulkProgressView::present(QStringLiteral("Protecting Budget 2024.xlsx..."), 1.0 / 3.0, [] {});
        });
        // Both timers start together, so this one runs about 600 ms after the progress sheet
        // opens. It quits even when there is no sheet left to save.
        QTimer::singleShot(1200, &app, [&] {
            if (progress)
                progress->grab().save(folder + QStringLiteral("/progress.png"));
            app.quit();
        });
    }
    return app.exec();
}
