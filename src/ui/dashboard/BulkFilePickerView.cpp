/*
 * Gathers paths from one or more picks into a list, shows a row for each, and hands the whole list
 * over in one signal. A pick passes through handleFileSelection(), where the engine accepts or
 * refuses each new path. m_selectedPaths holds the order, and m_shownObjects holds what each path
 * named when it joined; an edit to one must be matched in the other. While the sheet is up, list
 * changes end in refresh(), which rebuilds the rows from scratch. The sheet ends through protect()
 * or cancel(), and m_closedSent keeps cancel() from announcing a close that is already under way.
 */
#include "ui/dashboard/BulkFilePickerView.h"

#include "engine/OstrevelManager.h"
#include "platform/base/VisiblePath.h"
#include "platform/store/PlatformPaths.h"
#include "ui/design/ButtonStyles.h"
#include "ui/design/Colors.h"
#include "ui/design/DesignSystem.h"
#include "ui/design/ElidedLabel.h"
#include "ui/design/Icons.h"
#include "ui/design/ScrollBars.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/SheetHost.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include <sys/stat.h>

namespace {

constexpr int kListMaximumHeight = 200;

// The accessible name is the text as given, so a caller whose text holds "&&" or changes later
// must set the name again.
QPushButton* filledButton(const QString& text, const QColor& fill, const QString& objectName) {
    auto* button = DialogParts::filledButton(text, fill, objectName);
    button->setAccessibleName(text);
    return button;
}

// A folder as the item itself says (a link to a folder is a link, not a folder).
bool isFolder(const QString& path) {
    // A failed lstat also gives false, so an item that has gone is shown with the document icon.
    struct stat st {};
    return PlatformPaths::lstatPath(path, st) && S_ISDIR(st.st_mode);
}

// Why `path` was left out, naming it: the engine's reason when that names the item already, else the name and the
// reason.
QString leftOutLine(const QString& path, const QString& reason) {
    // Escaped first, so the sentence shows the name in the same form as the rows do. For an item
    // "Notes", the reason "Too large" gives “Notes”: Too large.
    const QString name = VisiblePath::escaped(QFileInfo(path).fileName());
    const QString quoted = QStringLiteral("\u201C%1\u201D").arg(name);
    // This must come before the contains() test: for an item whose own name is "Item", that test
    // would find the name in this very text and return it unquoted.
    if (reason == QLatin1String("Item is already protected"))
        return quoted + QStringLiteral(" is already protected.");
    if (reason.isEmpty())
        return quoted + QStringLiteral(" cannot be protected.");
    // An empty name, as for the root folder, counts as contained in any text, so the reason then
    // stands alone without empty quotation marks.
    if (reason.contains(name))
        return reason;
    return quoted + QStringLiteral(": ") + reason;
}

} // namespace

BulkFilePickerView::BulkFilePickerView(QWidget* parent)
    : SheetDialog(minimumWidth, parent) {
    setObjectName(QStringLiteral("bulkFilePickerSheet"));
    setWindowTitle(QStringLiteral("Bulk File Protection"));
    // Other ways out of the sheet share the Cancel button's path, so they discard the list and
    // emit closed() just as it does.
    setCancelPath([this] { cancel(); });

    auto* header = new QVBoxLayout;
    header->setSpacing(12);
    auto* icon = new SymbolView(QStringLiteral("plus.circle.fill"), 32, Colors::primary());
    icon->setObjectName(QStringLiteral("iconView"));
    header->addWidget(icon, 0, Qt::AlignHCenter);
    header->addWidget(DialogParts::label(QStringLiteral("Bulk File Protection"), 18, QFont::DemiBold,
                                         Colors::textPrimary(), true, QStringLiteral("titleLabel")));
    header->addWidget(DialogParts::label(QStringLiteral("Select multiple files and folders to protect at once"), 14,
                                         QFont::Normal, Colors::textSecondary(), true,
                                         QStringLiteral("subtitleLabel")));
    column()->addLayout(header);

    auto* selection = new QVBoxLayout;
    selection->setSpacing(16);
    // "&&": a lone "&" would mark a shortcut letter.
    auto* select =
        filledButton(QStringLiteral("Select Files && Folders"), Colors::primary(), QStringLiteral("selectFilesButton"));
    // Replaces the name that filledButton() took from the text, which would carry the doubled "&".
    select->setAccessibleName(QStringLiteral("Select Files & Folders"));
    select->setIcon(Icons::icon(QStringLiteral("plus.circle.fill"), StandardColors::white()));
    select->setIconSize(QSize(14, 14));
    select->setAccessibleDescription(QStringLiteral("Choose files and folders to add to the list"));
    select->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(select, &QPushButton::clicked, this, &BulkFilePickerView::chooseItems);
    selection->addWidget(select);

    // Items a pick left out are named with the reason: a list shorter than the choice must not pass unnoticed.
    m_leftOutLabel =
        DialogParts::label(QString(), 12, QFont::Normal, Colors::warning(), false, QStringLiteral("leftOutLabel"));
    m_leftOutLabel->setWordWrap(true);
    m_leftOutLabel->setVisible(false);
    selection->addWidget(m_leftOutLabel);

    auto* panel = new RoundedSurface;
    m_listPanel = panel;
    panel->setObjectName(QStringLiteral("selectedItemsPanel"));
    panel->setFill(Colors::bgBody());
    panel->setCornerRadius(12);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(16, 16, 16, 16);
    panelLayout->setSpacing(12);
    m_listHeading = DialogParts::label(QString(), 16, QFont::DemiBold, Colors::textPrimary(), false,
                                       QStringLiteral("selectedItemsHeading"));
    panelLayout->addWidget(m_listHeading);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("selectedItemsScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The row container follows the viewport's width. With the horizontal bar off, a long name is
    // therefore elided instead of widening the list.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setAccessibleName(QStringLiteral("Selected items"));
    ScrollBars::applyDarkPanelStyle(m_scroll, Colors::bgBody());
    m_rows = new QWidget;
    m_rows->setObjectName(QStringLiteral("selectedItemsList"));
    // The container paints its own background, in the panel's fill colour, so the gaps between
    // rows do not stand out.
    m_rows->setAutoFillBackground(true);
    QPalette rowsPalette = m_rows->palette();
    rowsPalette.setColor(QPalette::Window, Colors::bgBody());
    m_rows->setPalette(rowsPalette);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(6);
    m_rowsLayout->setAlignment(Qt::AlignTop);
    m_scroll->setWidget(m_rows);
    panelLayout->addWidget(m_scroll);
    selection->addWidget(panel);

    m_buttonRow = new QWidget;
    m_buttonRow->setObjectName(QStringLiteral("pickerButtonRow"));
    auto* buttons = new QHBoxLayout(m_buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(12);
    auto* clear = filledButton(QStringLiteral("Clear All"), Colors::bgBody(), QStringLiteral("clearAllButton"));
    connect(clear, &QPushButton::clicked, this, &BulkFilePickerView::clearAll);
    buttons->addWidget(clear);
    buttons->addStretch(1);
    m_protectButton = filledButton(QString(), Colors::primary(), QStringLiteral("protectItemsButton"));
    m_protectButton->setAccessibleDescription(QStringLiteral("Protects every listed item"));
    connect(m_protectButton, &QPushButton::clicked, this, &BulkFilePickerView::protect);
    setDefaultButton(m_protectButton);
    buttons->addWidget(m_protectButton);
    selection->addWidget(m_buttonRow);
    column()->addLayout(selection);

    auto* cancelButton = filledButton(QStringLiteral("Cancel"), Colors::bgBody(), QStringLiteral("cancelButton"));
    connect(cancelButton, &QPushButton::clicked, this, &BulkFilePickerView::cancel);
    column()->addWidget(cancelButton, 0, Qt::AlignHCenter);
    // On a short screen the header scrolls; the list (which scrolls itself), Protect, Clear All and Cancel stay.
    setFixedTrailingItems(2);

    // This has to run last, since it writes to the widgets built above. With the list still empty,
    // it hides the panel and the button row, leaving the select and cancel buttons.
    refresh();
}

BulkFilePickerView::~BulkFilePickerView() {
    // A sheet that goes away while up (its window closed) is cancelled.
    if (!isDismissed())
        cancel();
}

// The caller gets the pointer to connect to the signals, not to own the sheet. Anyone who keeps it
// needs a QPointer, because the sheet deletes itself after closing.
BulkFilePickerView* BulkFilePickerView::present() {
    auto* sheet = new BulkFilePickerView;
    SheetHost::present(sheet);
    return sheet;
}

void BulkFilePickerView::chooseItems() {
    if (m_showingFilePicker || isDismissed())
        return;
    // Set before the chooser opens, so a second click while it is up does nothing.
    m_showingFilePicker = true;
    FileDialogs::Options options;
    options.title = QStringLiteral("Select Files & Folders");
    options.allowFiles = true;
    options.allowFolders = true;
    options.allowsMultipleSelection = true;
    options.prompt = QStringLiteral("Select");
    // The answer may come after the sheet has been deleted; the QPointer is then null and the
    // answer is dropped, where a captured "this" would dangle.
    QPointer<BulkFilePickerView> self(this);
    FileDialogs::shared().chooseItems(this, options, [self](const FileDialogs::Result& result) {
        if (!self)
            return;
        // Cleared ahead of the handling and whatever the result, since handleFileSelection()
        // returns early on an error or a cancel and the select button would otherwise stay dead.
        self->m_showingFilePicker = false;
        self->handleFileSelection(result);
    });
}

void BulkFilePickerView::handleFileSelection(const FileDialogs::Result& result) {
    if (result.error || result.cancelled || isDismissed())
        return;
    const auto& engine = OstrevelManager::shared();
    // Starts with what is already listed and grows with each accepted path, so it catches repeats
    // from earlier picks as well as repeats within this one.
    QSet<QString> listed(m_selectedPaths.cbegin(), m_selectedPaths.cend());
    QStringList kept;
    QStringList leftOut;
    for (const QString& picked : result.paths) {
        // Makes spellings of one path equal before the duplicate test: "/a/b/", "/a//b" and
        // "/a/./b" all become "/a/b". It works on the text alone and follows no links, so a link
        // and its target count as two items.
        const QString path = QDir::cleanPath(picked);
        if (path.isEmpty() || listed.contains(path))
            continue;
        // A refused item is left out, and said with its reason; it can be picked again later.
        const auto eligibility = engine.canProtectItem(path);
        if (!eligibility.canProtect) {
            // A refusal without a message passes an empty reason, which leftOutLine() turns into
            // "cannot be protected."
            leftOut << leftOutLine(path, eligibility.errorMessage.value_or(QString()));
            continue;
        }
        listed.insert(path);
        kept << path;
        // Recorded now, not when Protect is pressed, so that a path which names something else by
        // then can be told apart from what the user chose.
        m_shownObjects.insert(path, PathObjects::at(path));
    }
    // Each completed pick replaces the whole text; one that left nothing out empties and hides the
    // label, so old reasons do not linger.
    m_leftOutLabel->setText(leftOut.join(QLatin1Char('\n')));
    m_leftOutLabel->setVisible(!leftOut.isEmpty());
    m_selectedPaths += kept;
    refresh();
}

QString BulkFilePickerView::leftOutText() const {
    // isVisibleTo() asks whether the label would show if the sheet did, so the answer is right
    // even before the sheet is on screen, where isVisible() would be false.
    return m_leftOutLabel->isVisibleTo(this) ? m_leftOutLabel->text() : QString();
}

void BulkFilePickerView::removePath(const QString& path) {
    m_shownObjects.remove(path);
    // A path that is not listed removes nothing, and the rows are then left as they are.
    if (m_selectedPaths.removeAll(path) > 0)
        refresh();
}

void BulkFilePickerView::clearAll() {
    if (m_selectedPaths.isEmpty())
        return;
    m_selectedPaths.clear();
    m_shownObjects.clear();
    refresh();
}

void BulkFilePickerView::protect() {
    if (m_selectedPaths.isEmpty() || isDismissed())
        return;
    // Both lists are copied into the closure below, which therefore does not depend on the members
    // once the sheet is closing.
    const QStringList paths = m_selectedPaths;
    QList<PathObjects> objects;
    for (const QString& path : paths) {
        const auto shown = m_shownObjects.constFind(path);
        // A path without a record is looked up now, so each path adds exactly one entry and
        // objects[i] always belongs to paths[i].
        objects.append(shown != m_shownObjects.cend() ? *shown : PathObjects::at(path));
    }
    // Must be set before closing starts: a cancel() that arrives during the close, or from the
    // destructor, would otherwise clear the list and emit closed() a second time.
    m_closedSent = true;
    closeThen([this, paths, objects] {
        // The list goes out before closed(), so a listener that drops its link to the sheet on
        // closed() has already received the paths.
        emit filesSelected(paths, objects);
        emit closed();
    });
}

void BulkFilePickerView::cancel() {
    // Reached by several routes, so a repeat call, or one after protect(), has to do nothing.
    if (m_closedSent)
        return;
    m_closedSent = true;
    m_selectedPaths.clear();
    m_shownObjects.clear();
    closeThen([this] { emit closed(); });
}

// The row has no parent when returned; it gets one when refresh() adds it to the layout of m_rows.
QWidget* BulkFilePickerView::buildRow(const QString& path) {
    auto* row = new RoundedSurface;
    row->setObjectName(QStringLiteral("selectedItemRow"));
    row->setFill(Colors::bgBody());
    row->setCornerRadius(8);
    // The visible name is escaped and lacks the folder, so the row also carries the exact path.
    row->setProperty("path", path);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 8, 12, 8);
    const bool folder = isFolder(path);
    auto* icon =
        new SymbolView(folder ? QStringLiteral("folder.fill") : QStringLiteral("doc.fill"), 14, Colors::primary());
    icon->setObjectName(QStringLiteral("itemIcon"));
    layout->addWidget(icon);
    // Eliding in the middle keeps both the start of the name and its extension readable.
    auto* name = new ElidedLabel(Qt::ElideMiddle);
    name->setObjectName(QStringLiteral("itemName"));
    name->setFont(DialogParts::font(14));
    foregroundColor(name, Colors::textPrimary());
    name->setFullText(VisiblePath::escaped(QFileInfo(path).fileName()));
    // The full path tells apart items of the same name from different folders.
    name->setToolTip(VisiblePath::escaped(path));
    layout->addWidget(name, 1);
    auto* remove = new QPushButton;
    remove->setObjectName(QStringLiteral("removeItemButton"));
    remove->setIcon(Icons::icon(QStringLiteral("xmark.circle.fill"), StandardColors::red()));
    remove->setIconSize(QSize(14, 14));
    remove->setAccessibleName(QStringLiteral("Remove ") + VisiblePath::escaped(QFileInfo(path).fileName()));
    remove->setAccessibleDescription(QStringLiteral("Takes this item off the list"));
    // Keeps the Enter key for the sheet's default button, even while a remove button has the
    // focus.
    remove->setAutoDefault(false);
    remove->setCursor(Qt::PointingHandCursor);
    buttonStyle(remove, ButtonStyleModifier::ButtonStyleType::plain);
    // The lambda holds its own copy of the path. A reference into m_selectedPaths would dangle as
    // soon as the list changed.
    connect(remove, &QPushButton::clicked, this, [this, path] { removePath(path); });
    layout->addWidget(remove);
    return row;
}

void BulkFilePickerView::refresh() {
    // Rows go later: the remove button that asked for this refresh is still delivering its click.
    while (QLayoutItem* item = m_rowsLayout->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            // Hidden at once, because the deferred deletion would otherwise leave the old row on
            // screen beside the new ones.
            row->hide();
            row->deleteLater();
        }
        // takeAt() hands over the layout item, which is freed here; deleting it does not delete
        // the row widget.
        delete item;
    }
    for (const QString& path : std::as_const(m_selectedPaths)) {
        QWidget* row = buildRow(path);
        m_rowsLayout->addWidget(row);
        // At once, not at the next turn of the event loop, so the list's height counts it.
        row->show();
    }

    const bool any = !m_selectedPaths.isEmpty();
    m_listHeading->setText(QStringLiteral("Selected Items (%1)").arg(m_selectedPaths.size()));
    m_protectButton->setText(QStringLiteral("Protect %1 Items").arg(m_selectedPaths.size()));
    m_protectButton->setAccessibleName(m_protectButton->text());
    m_protectButton->setEnabled(any);
    m_listPanel->setVisible(any);
    m_buttonRow->setVisible(any);

    // The list is as high as its rows, up to 200; beyond that it scrolls.
    m_rowsLayout->activate();
    // With rows 30 high and gaps of 6, four rows need 4 * 30 + 3 * 6 = 138 and get it, while eight
    // need 282 and are held to 200. The layout has to be activated first, or the size hint could
    // still describe the old rows.
    m_scroll->setFixedHeight(std::min(m_rows->sizeHint().height(), kListMaximumHeight));
    // The constructor's call comes before the sheet is shown, so there is no visible size to
    // correct yet.
    if (isVisible())
        fitToContent();
}
