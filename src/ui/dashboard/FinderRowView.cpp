/*
 * Shows one protected item as a list row and turns clicks, keys and menu choices into the owner's
 * callbacks or into engine and desktop calls. The row keeps its own copy of the item: update()
 * replaces that copy and refresh() sets the visible parts from it. Open sheets, the menu and the
 * copy notice are tracked apart from the item, and while one of them is active holdsState()
 * forbids rebind() to hand the row to another item. The handlers that change this state emit
 * stateChanged. Engine tasks and sheets may outlast the row, so their callbacks hold a QPointer
 * and test it first.
 */
#include "ui/dashboard/FinderRowView.h"

#include "engine/OstrevelError.h"
#include "engine/OstrevelManager.h"
#include "platform/base/AppError.h"
#include "platform/base/Clock.h"
#include "platform/base/VisiblePath.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/store/PlatformPaths.h"
#include "presenters/ConfirmationDialogManager.h"
#include "presenters/RemoveProtectionDialogManager.h"
#include "ui/dashboard/ActionButton.h"
#include "ui/dashboard/BusyIndicator.h"
#include "ui/dashboard/RowSheets.h"
#include "ui/design/Colors.h"
#include "ui/design/DesignSystem.h"
#include "ui/design/ElidedLabel.h"
#include "ui/design/FocusRing.h"
#include "ui/design/Icons.h"
#include "ui/design/PathElision.h"
#include "ui/design/StatusViews.h"
#include "ui/design/Typography.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/SheetHost.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <sys/stat.h>

using namespace std::chrono_literals;

namespace {

constexpr int kRowHeight = 60;

// Works on a label that already exists, so plain labels and ElidedLabels share one look. The plain
// format keeps a file name such as "<b>a</b>.txt" from being read as markup.
void styleLabel(QLabel* label, qreal size, QFont::Weight weight, const QColor& color, const QString& objectName) {
    label->setObjectName(objectName);
    label->setFont(Typography::scaledFont(size, weight));
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QLabel* rowLabel(qreal size, QFont::Weight weight, const QColor& color, const QString& objectName) {
    auto* label = new QLabel;
    styleLabel(label, size, weight, color, objectName);
    return label;
}

// The title block's lines give way to the trailing group: shortened with "…", whole in the tooltip.
ElidedLabel* titleLine(Qt::TextElideMode mode, qreal size, QFont::Weight weight, const QColor& color,
                       const QString& objectName) {
    auto* label = new ElidedLabel(mode);
    styleLabel(label, size, weight, color, objectName);
    // With an ignored width the layout takes no account of the text's length. A long name is
    // shortened and does not push the badge and buttons out of the row.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return label;
}

// The pointer must not be null, since rethrowing a null one is undefined. Both callers pass
// std::current_exception() from inside a handler.
QString messageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// Moves the file or folder at `path` to the user's Trash; only a move that reports where the item went counts.
void trash(const QString& path, const QString& name) {
    QString inTrash;
    // Failure is thrown rather than returned, so the steps after a failed move are skipped and the
    // catch block of moveItemToTrash turns it into the row's message.
    if (!QFile::moveToTrash(path, &inTrash) || inTrash.isEmpty() || !PlatformPaths::existsNoFollow(inTrash))
        throw PlatformError(QStringLiteral("\"%1\" could not be moved to the Trash.").arg(VisiblePath::shown(name)));
}

// The move to the Trash, for the row `row` (which may go away while the engine works).
QCoro::Task<> moveItemToTrash(QPointer<FinderRowView> row, ProtectedItem item,
                              std::function<void(QPointer<FinderRowView>, QString)> fail) {
    auto& engine = OstrevelManager::shared();
    // The item is a copy held by the coroutine itself. It stays valid across the co_await even if
    // the row is gone or shows another item by then.
    const QString path = item.originalPath;
    try {
        if (item.isMounted && PlatformPaths::existsNoFollow(path)) {
            // The plain content goes to the Trash; the item leaves the list.
            trash(path, item.originalName);
            // Reached only when the move succeeded. After a failed move the item stays in the
            // list.
            engine.removeProtectedItem(item.id);
            // An empty string means the list was saved. Any other text is the reason, and it
            // reaches the user through the catch below.
            if (const QString reason = engine.saveProtectedItems(); !reason.isEmpty())
                throw PlatformError(reason);
            co_return;
        }
        // Nothing in place, or a locked item's placeholder: restore the content first, then move what came back.
        co_await engine.perform(OstrevelManager::ItemOperation::removeProtection, item.id);
        // A normal return from the engine is not taken as proof that the content is back. If
        // nothing stands at the path, or still a placeholder, the work stops here; otherwise a
        // placeholder could go to the Trash as if it were the file.
        if (!PlatformPaths::existsNoFollow(path) || OstrevelManager::isPlaceholder(path))
            throw OstrevelError::itemNotFound();
        trash(path, item.originalName);
    } catch (...) {
        // The row may be null by now. It is passed on as it is, and the receiver tests it.
        fail(row, messageOf(std::current_exception()));
    }
}

// The duplicate, for the row `row` (which may go away while the engine works). Its progress is not shown here: the
// new item appears in the list when it is protected. A declined master-password gate ends it silently.
QCoro::Task<> duplicateItem(QPointer<FinderRowView> row, ProtectedItem item,
                            std::function<void(QPointer<FinderRowView>, QString)> fail) {
    try {
        co_await OstrevelManager::shared().perform(OstrevelManager::ItemOperation::duplicate, item.id);
    } catch (...) {
        fail(row, messageOf(std::current_exception()));
    }
}

// The selection mark: a filled check in the brand colour when selected, an empty circle otherwise.
class SelectionCheckbox : public QAbstractButton {
public:
    // Takes no focus, so the keyboard stays with the row, whose keyPressEvent handles Space,
    // Return and Delete.
    SelectionCheckbox() {
        setCheckable(true);
        setFixedSize(24, 24);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 20 by 20 symbol inside the 24 by 24 button, which leaves 2 on each side for the smooth
        // edge.
        Icons::paint(painter, QRectF(2, 2, 20, 20),
                     isChecked() ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"),
                     isChecked() ? Colors::primary() : Colors::textSecondary());
    }
    // The row decides the selection: a click only asks for the toggle.
    void nextCheckState() override {}
};

// The row as a list item: "report.pdf, locked"; in selection mode selectable, with a toggle action.
class RowAccessible : public QAccessibleWidget {
public:
    explicit RowAccessible(FinderRowView* row)
        : QAccessibleWidget(row, QAccessible::ListItem) {}

    QAccessibleInterface* parent() const override {
        // The list itself, not the viewport between them.
        for (QWidget* up = widget()->parentWidget(); up; up = up->parentWidget()) {
            // The list is matched by class name, which also accepts subclasses and needs no header
            // here. Renaming that class without changing this string would drop rows back to the
            // default parent below.
            if (up->inherits("ItemListView"))
                return QAccessible::queryAccessibleInterface(up);
        }
        return QAccessibleWidget::parent();
    }

    // Worked out on each query from the row's present values, so nothing has to be kept in step
    // here.
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        if (row()->isInSelectionMode()) {
            state.selectable = true;
            state.selected = row()->isSelected();
        }
        return state;
    }

    // Outside selection mode the toggle is not listed, as it would have no effect. Inside it
    // stands first.
    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (row()->isInSelectionMode())
            names.prepend(toggleAction());
        return names;
    }

    void doAction(const QString& name) override {
        // The mode is tested again because it may have changed since the client read the action
        // names.
        if (name == toggleAction() && row()->isInSelectionMode()) {
            row()->toggleSelection();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    // The cast holds because rowFactory creates this object only after a successful qobject_cast
    // to FinderRowView.
    FinderRowView* row() const { return static_cast<FinderRowView*>(widget()); }
};

// Qt offers an object's class names to the installed factories one after another. Null means "not
// mine" and lets Qt go on to other factories and its own defaults.
QAccessibleInterface* rowFactory(const QString& key, QObject* object) {
    if (key == QLatin1String("FinderRowView"))
        if (auto* row = qobject_cast<FinderRowView*>(object))
            return new RowAccessible(row);
    return nullptr;
}

} // namespace

FinderRowView::FinderRowView(const ProtectedItem& item, Actions actions, bool isInSelectionMode, bool isSelected,
                             QWidget* parent)
    : QWidget(parent)
    , m_item(item)
    , m_actions(std::move(actions))
    , m_isInSelectionMode(isInSelectionMode)
    , m_isSelected(isSelected) {
    setObjectName(QStringLiteral("finderRow"));
    // A function-local static is set up once, so the factory is installed with the first row and
    // not again for each later one.
    static const bool accessible = [] {
        QAccessible::installFactory(&rowFactory);
        return true;
    }();
    (void)accessible;
    setFixedHeight(kRowHeight);
    setAttribute(Qt::WA_Hover);
    // A click gives the row the focus, without which keyPressEvent would get no keys. Tab does not
    // stop at rows.
    setFocusPolicy(Qt::ClickFocus);

    auto* row = new QHBoxLayout(this);
    // 8 above and below rather than 12, so the 44-point action buttons fit the 60-point row uncut.
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(16);

    m_checkbox = new SelectionCheckbox;
    m_checkbox->setObjectName(QStringLiteral("selectionCheckbox"));
    // The click does not change the tick, because nextCheckState is empty. The owner answers with
    // update(), and refresh() then sets the tick. The button consumes the mouse event, so the
    // row's mouseReleaseEvent does not toggle a second time.
    connect(m_checkbox, &QAbstractButton::clicked, this, [this] {
        if (m_actions.onSelectionToggle)
            m_actions.onSelectionToggle();
    });
    row->addWidget(m_checkbox);

    // The symbol and colour are only starting values; refresh() at the end of the constructor sets
    // the real ones.
    m_kindIcon = new SymbolView(QStringLiteral("doc.fill"), 20, Colors::textSecondary());
    m_kindIcon->setObjectName(QStringLiteral("kindIcon"));
    // A fixed width makes the names line up from row to row, however wide the symbols are.
    m_kindIcon->setFixedWidth(24);
    row->addWidget(m_kindIcon);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    // A long name gives way in its middle, as in the bulk list: its start and its extension stay.
    m_nameLabel = titleLine(Qt::ElideMiddle, 15, QFont::DemiBold, Colors::textPrimary(), QStringLiteral("nameLabel"));
    m_pathLabel = titleLine(Qt::ElideMiddle, 12, QFont::Normal, Colors::textSecondary(), QStringLiteral("pathLabel"));
    titles->addWidget(m_nameLabel);
    titles->addWidget(m_pathLabel);
    row->addLayout(titles, 1);

    m_trailing = new QHBoxLayout;
    m_trailing->setSpacing(12);
    m_busyIndicator = new BusyIndicator;
    m_busyIndicator->setObjectName(QStringLiteral("busyIndicator"));
    m_actionButtons = new QWidget;
    m_actionButtons->setObjectName(QStringLiteral("actionButtons"));
    auto* buttons = new QHBoxLayout(m_actionButtons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(12);
    // Returns the button so that those which refresh() changes later can be kept in members.
    // Reveal and copy are not kept: they stay available in every state of the item.
    const auto add = [&](const QString& icon, const QColor& color, const QString& help, const QString& objectName,
                         std::function<void()> action) {
        auto* button = new ActionButton(icon, color, help, std::move(action));
        button->setObjectName(objectName);
        buttons->addWidget(button);
        return button;
    };
    m_toggleButton = add(QStringLiteral("key.fill"), Colors::primary(), QStringLiteral("Unlock Item"),
                         QStringLiteral("toggleLockButton"), [this] {
                             // m_actions is read at the moment of the click. After rebind() the
                             // same button therefore runs the new owner's callback.
                             if (m_actions.onToggleLock)
                                 m_actions.onToggleLock();
                         });
    add(QStringLiteral("folder.badge.plus"), Colors::textSecondary(), QStringLiteral("Show in File Manager"),
        QStringLiteral("revealButton"), [this] { revealInFinder(); });
    add(QStringLiteral("doc.on.clipboard"), Colors::textSecondary(), QStringLiteral("Copy Path to Clipboard"),
        QStringLiteral("copyPathButton"), [this] { copyPathToClipboard(); });
    m_duplicateButton = add(QStringLiteral("plus.square.on.square"), Colors::textSecondary(),
                            QStringLiteral("Duplicate as Encrypted Copy"), QStringLiteral("duplicateButton"),
                            [this] { duplicateAsEncryptedCopy(); });
    m_removeButton = add(QStringLiteral("minus.circle.fill"), Colors::warning(), QStringLiteral("Remove Protection"),
                         QStringLiteral("removeButton"), [this] { showRemoveConfirmation(); });
    // Needs the buttons' layout, so it comes after the others have been added. This also places
    // the shred button last.
    setShredButton(bool(m_actions.onShred));
    m_trailing->addWidget(m_busyIndicator);
    m_trailing->addWidget(m_actionButtons);
    row->addLayout(m_trailing);

    // The copy notice: a green pill at the top centre of the row.
    auto* notice = new RoundedSurface(this);
    notice->setObjectName(QStringLiteral("copyNotice"));
    notice->setFill(withOpacity(StandardColors::green(), 0.1));
    notice->setStroke(withOpacity(StandardColors::green(), 0.3), 1);
    notice->setCornerRadius(16);
    auto* pill = new QHBoxLayout(notice);
    pill->setContentsMargins(12, 6, 12, 6);
    pill->setSpacing(6);
    pill->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 16, StandardColors::green()));
    auto* copied = rowLabel(12, QFont::Medium, StandardColors::green(), QStringLiteral("copyNoticeLabel"));
    copied->setText(QStringLiteral("Path copied to clipboard"));
    copied->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    pill->addWidget(copied);
    // The pill lies over the row outside its layout. Letting the mouse through keeps clicks and
    // hover working on what is beneath it.
    notice->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Without an explicit hide the pill would appear as soon as the row is shown.
    notice->hide();
    m_copyNotice = notice;

    // Must come last: it touches the widgets created above and inserts the first badge into the
    // trailing layout.
    refresh();
}

FinderRowView::~FinderRowView() {
    // The menu's destroyed signal is connected to stateChanged. It is cut first, so that deleting
    // the menu does not make a row under destruction emit signals.
    if (m_contextMenu) {
        m_contextMenu->disconnect(this);
        delete m_contextMenu;
    }
    // A row that leaves the list takes its open sheets with it (their callbacks are not run).
    for (const auto& sheet : m_sheets) {
        // The entries are QPointers: one whose sheet has already been deleted reads as null and is
        // passed over.
        if (sheet)
            sheet->dismiss();
    }
    // This dialog belongs to a shared manager and is not in m_sheets. The flag and the item name
    // together tell whether the dialog now open is the one this row asked for, so another row's
    // dialog is left alone.
    if (m_showingRemoveConfirmation && RemoveProtectionDialogManager::shared().isPresented() &&
        RemoveProtectionDialogManager::shared().itemName() == m_item.originalName)
        RemoveProtectionDialogManager::shared().cancel();
}

void FinderRowView::update(const ProtectedItem& item, bool isInSelectionMode, bool isSelected) {
    // Compared before the members are overwritten; afterwards the difference would be lost.
    const bool selectionChanged = m_isInSelectionMode != isInSelectionMode || m_isSelected != isSelected;
    m_item = item;
    m_isInSelectionMode = isInSelectionMode;
    m_isSelected = isSelected;
    refresh();
    // The event is built only while an assistive client is active.
    if (selectionChanged && QAccessible::isActive()) {
        QAccessible::State changed;
        // These bits name which states changed, not their new values. The client then reads the
        // values from RowAccessible::state().
        changed.selectable = true;
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

// Mouse, Space and assistive technology all arrive here. The mode is tested in this one place, so
// mouseReleaseEvent can call it on each left click.
void FinderRowView::toggleSelection() {
    if (m_isInSelectionMode && m_actions.onSelectionToggle)
        m_actions.onSelectionToggle();
}

// Reuses the row for another item, which spares building its widgets anew. It is allowed only
// while holdsState() is false: an open menu or sheet would otherwise belong to the old item. The
// assertion checks this in debug builds only.
void FinderRowView::rebind(const ProtectedItem& item, Actions actions, bool isInSelectionMode, bool isSelected) {
    Q_ASSERT(!holdsState());
    m_actions = std::move(actions);
    // Comes before update(), whose refresh() decides whether the shred button is visible.
    setShredButton(bool(m_actions.onShred));
    m_isHovered = false;
    m_errorMessage.clear();
    // Forgets the pointers but closes nothing; an open confirmation or error sheet would have
    // failed the assertion above.
    m_sheets.clear();
    update(item, isInSelectionMode, isSelected);
}

// Hover is left out on purpose, since rebind() can simply reset it. The copy notice counts because
// it speaks of the old item's path.
bool FinderRowView::holdsState() const {
    return m_showingRemoveConfirmation || m_showingDeleteConfirmation || m_showingErrorSheet || m_showingCopySuccess ||
           m_contextMenu;
}

void FinderRowView::setShredButton(bool present) {
    // Nothing to do when the button is already as wanted, so repeated rebinds do not recreate it.
    if (present == (m_shredButton != nullptr))
        return;
    if (!present) {
        // Deleting a widget also takes it out of its layout. The pointer is then cleared because
        // refresh() tests it.
        delete m_shredButton;
        m_shredButton = nullptr;
        return;
    }
    m_shredButton = new ActionButton(QStringLiteral("trash.fill"), Colors::error(), QStringLiteral("Secure Shred"),
                                     [this] { showDeleteConfirmation(); });
    m_shredButton->setObjectName(QStringLiteral("shredButton"));
    m_actionButtons->layout()->addWidget(m_shredButton);
}

// The case is ignored and the first match wins. "REPORT.PDF" gives a document, "image.txt" the
// text symbol because its ending is tested first, and "image-list.csv" a photo because "image" may
// stand anywhere in the name.
QString FinderRowView::fileIconName(const QString& fileName) {
    const QString name = fileName.toLower();
    if (name.endsWith(QLatin1String(".txt")) || name.endsWith(QLatin1String(".rtf")))
        return QStringLiteral("doc.text.fill");
    if (name.endsWith(QLatin1String(".pdf")))
        return QStringLiteral("doc.fill");
    if (name.contains(QLatin1String("image")) || name.endsWith(QLatin1String(".jpg")) ||
        name.endsWith(QLatin1String(".png")))
        return QStringLiteral("photo.fill");
    return QStringLiteral("doc.fill");
}

QString FinderRowView::iconName(const ProtectedItem& item) {
    return item.isFolder ? QStringLiteral("folder.fill") : fileIconName(item.originalName);
}

QString FinderRowView::shortenedPath(const QString& originalPath, const QString& homePath) {
    const QString path = PathElision::homeRelative(originalPath, homePath);

    // The folder that holds the item.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // Three cases: "a.txt" has no slash and stays whole; "/a.txt" gives "/", where cutting at the
    // slash would leave nothing; "/data/a.txt" gives "/data".
    QString parent;
    if (slash < 0)
        parent = path;
    else if (slash == 0)
        parent = QStringLiteral("/");
    else
        parent = path.left(slash);

    // A folder of exactly 40 characters is still shown whole.
    if (parent.size() <= 40)
        return parent;
    const QStringList parts = parent.split(QLatin1Char('/'));
    // An absolute path starts with an empty part: "/a/b" splits into "", "a" and "b". With so few
    // parts the short form would leave nothing out and only add characters.
    if (parts.size() < 4)
        return parent;
    // First part, then the last two. The 42 characters of
    // "/srv/data/projects/clients/archive/reports" become "/…/archive/reports": the empty first
    // part supplies nothing before the slash.
    return parts.first() + QStringLiteral("/…/") + parts.at(parts.size() - 2) + QLatin1Char('/') + parts.last();
}

// Can be called as often as wanted: it sets the widgets from the members and emits no signal. A
// new state that should be visible in the row has to be handled here, as both update() and the
// constructor rely on it.
void FinderRowView::refresh() {
    // What the keys and the double-click do here, as keyPressEvent and mouseDoubleClickEvent do it.
    setAccessibleDescription(
        m_isInSelectionMode ? QStringLiteral("Space selects or deselects it")
                            : QStringLiteral("Return opens Item Details; double-click shows it in the file manager"));
    // The tick is set only here, from the owner's answer, so it cannot run ahead of the real
    // selection.
    m_checkbox->setVisible(m_isInSelectionMode);
    m_checkbox->setChecked(m_isSelected);
    // Named by its item, as every row has one; whether it is ticked is its state.
    m_checkbox->setAccessibleName(QStringLiteral("Select ") + VisiblePath::escaped(m_item.originalName));

    m_kindIcon->setSymbol(iconName(m_item),
                          m_item.isFolder ? withOpacity(Colors::primary(), 0.8) : Colors::textSecondary());
    m_nameLabel->setFullText(VisiblePath::escaped(m_item.originalName));
    m_pathLabel->setFullText(VisiblePath::escaped(shortenedPath(m_item.originalPath, PlatformPaths::homeDirectory())));
    // The first condition that holds gives the word: an item that is both unavailable and mounted
    // is read out as unavailable. The badge below ranks its cases the same way.
    setAccessibleName(VisiblePath::escaped(m_item.originalName) + QStringLiteral(", ") +
                      (m_item.shredUnfinished          ? QStringLiteral("shred unfinished")
                       : m_item.isUnavailable          ? QStringLiteral("unavailable")
                       : !m_item.movedFolder.isEmpty() ? QStringLiteral("unlocked, its folder moved")
                       : m_item.isMounted              ? QStringLiteral("unlocked")
                                                       : QStringLiteral("locked")));

    // An item on a drive that is not mounted says so rather than a state nobody can act on; so does an item whose
    // shred was cut short, of which part is gone.
    const auto wantedStyle = m_item.shredUnfinished ? StatusBadge::BadgeStyle::error
                             : m_item.isUnavailable ? StatusBadge::BadgeStyle::warning
                             : m_item.isMounted     ? StatusBadge::BadgeStyle::unlocked
                                                    : StatusBadge::BadgeStyle::locked;
    // Each style goes with one text, so an equal style means the badge already reads right and the
    // layout is left alone.
    if (!m_badge || m_badge->badgeStyle() != wantedStyle) {
        auto* badge = m_item.shredUnfinished ? StatusBadge::error(QStringLiteral("Shred unfinished"))
                      : m_item.isUnavailable ? StatusBadge::warning(QStringLiteral("Unavailable"))
                      : m_item.isMounted     ? StatusBadge::unlocked(QStringLiteral("Unlocked"))
                                             : StatusBadge::locked(QStringLiteral("Locked"));
        badge->setObjectName(QStringLiteral("statusBadge"));
        if (m_item.shredUnfinished)
            badge->setToolTip(QStringLiteral("The shred of \"%1\" did not finish; shred it again")
                                  .arg(VisiblePath::escaped(m_item.originalName)));
        if (m_badge) {
            // replaceWidget returns the old layout item, which now belongs to the caller. The
            // badge inside it is a separate object and is deleted on the next line.
            delete m_trailing->replaceWidget(m_badge, badge);
            delete m_badge;
        } else {
            // Position 0 keeps the badge left of the busy indicator and the buttons.
            m_trailing->insertWidget(0, badge);
        }
        m_badge = badge;
    }
    // Unlocked still, out of reach at its path: the badge says where it stands and why.
    if (!m_item.shredUnfinished)
        m_badge->setToolTip(m_item.movedFolder.isEmpty() ? QString() : OstrevelManager::movedFolderText(m_item));

    // The toggle shows what a click does to the item now.
    m_toggleButton->setIcon(m_item.isMounted    ? QStringLiteral("lock.fill")
                            : m_item.useTouchID ? QStringLiteral("touchid")
                                                : QStringLiteral("key.fill"),
                            m_item.isMounted ? QStringLiteral("Lock Item") : QStringLiteral("Unlock Item"));

    // What cannot work now is not offered, as Item Details offers it not: an item out of reach has only what shows
    // where it was; one whose shred was cut short only the shred again.
    const bool blocked = m_item.isUnavailable || m_item.shredUnfinished;
    // Sets each button's own visibility; the group around them is shown or hidden further down. A
    // button marked visible inside a hidden group stays unseen until the row is hovered. The casts
    // give the list one common type.
    for (QWidget* action : {static_cast<QWidget*>(m_toggleButton), static_cast<QWidget*>(m_duplicateButton),
                            static_cast<QWidget*>(m_removeButton)})
        action->setVisible(!blocked);
    if (m_shredButton)
        m_shredButton->setVisible(!m_item.isUnavailable);

    m_busyIndicator->setVisible(m_item.isProcessing);
    // While the engine works on the item the indicator stands in the buttons' place, hovered or
    // not. setHovered() uses the same condition, so change both together.
    m_actionButtons->setVisible(!m_item.isProcessing && m_isHovered);
    // The base class is named because this class's own update(item, ...) hides the QWidget
    // function that asks for a repaint.
    QWidget::update();
}

void FinderRowView::setHovered(bool hovered) {
    // An unchanged value causes neither a repaint nor a signal.
    if (m_isHovered == hovered)
        return;
    m_isHovered = hovered;
    // Only the button group depends on hover, so a full refresh() is not needed for each move of
    // the mouse across the list.
    m_actionButtons->setVisible(!m_item.isProcessing && m_isHovered);
    QWidget::update();
    emit stateChanged();
}

void FinderRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, m_isHovered ? withOpacity(Colors::bgPanel(), 0.8) : Colors::bgPanel());
    // Where Delete would act.
    if (hasFocus())
        FocusRing::paint(painter, QRectF(rect()), 8);
}

void FinderRowView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovered(true);
}

void FinderRowView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovered(false);
}

void FinderRowView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Runs the owner's callback, unlike the reveal button, which calls revealInFinder() directly.
    // In selection mode nothing happens here: the clicks count as toggles in mouseReleaseEvent.
    if (event->button() == Qt::LeftButton && !m_isInSelectionMode && m_actions.onRevealInFinder)
        m_actions.onRevealInFinder();
}

void FinderRowView::mouseReleaseEvent(QMouseEvent* event) {
    // Acts on release and only inside the row, so a press can be called off by dragging away
    // before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        toggleSelection();
    QWidget::mouseReleaseEvent(event);
}

// Builds the menu for the item's present state without showing it. The row is its parent, so the
// menu cannot outlive it.
QMenu* FinderRowView::buildContextMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("rowContextMenu"));
    menu->addAction(QStringLiteral("Show in File Manager"), this, &FinderRowView::revealInFinder);
    menu->addAction(QStringLiteral("Copy Path"), this, &FinderRowView::copyPathToClipboard);
    // As the row's buttons: nothing that cannot work now.
    if (!m_item.isUnavailable && !m_item.shredUnfinished) {
        menu->addAction(QStringLiteral("Duplicate as Encrypted Copy"), this, &FinderRowView::duplicateAsEncryptedCopy);
        menu->addSeparator();
        menu->addAction(m_item.isMounted ? QStringLiteral("Lock Item") : QStringLiteral("Unlock Item"), this, [this] {
            if (m_actions.onToggleLock)
                m_actions.onToggleLock();
        });
        menu->addAction(QStringLiteral("Remove Protection"), this, &FinderRowView::showRemoveConfirmation);
    }
    if (m_actions.onShred && !m_item.isUnavailable) {
        menu->addSeparator();
        // The lambda holds its own copy of the callback and does not need m_actions when it runs.
        // It passes nullopt because no confirmation sheet has recorded the objects at the path on
        // this route; the shred button passes those its sheet opened with.
        const ShownAction shred = m_actions.onShred;
        menu->addAction(QStringLiteral("🗑️ Secure Shred"), this, [shred] { shred(std::nullopt); });
    }
    if (m_actions.onShowDetails) {
        menu->addSeparator();
        const Action showDetails = m_actions.onShowDetails;
        menu->addAction(QStringLiteral("Item Details"), this, [showDetails] { showDetails(); });
    }
    return menu;
}

void FinderRowView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = buildContextMenu();
    // popup() returns while the menu is still open, so the menu has to delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The menu's actions act on this row's item: the row stays bound to it while the menu is open.
    m_contextMenu = menu;
    // The end of the menu changes the answer of holdsState(). This tells listeners to ask again.
    connect(menu, &QObject::destroyed, this, &FinderRowView::stateChanged);
    menu->popup(event->globalPos());
    emit stateChanged();
}

void FinderRowView::keyPressEvent(QKeyEvent* event) {
    // The row only reports the wish and deletes nothing itself. With a modifier held, the key is
    // left to the base class at the end.
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && event->modifiers() == Qt::NoModifier) {
        emit deleteRequested();
        return;
    }
    // Return, or Enter on the keypad (which carries the keypad modifier).
    const bool enter = (event->key() == Qt::Key_Return && event->modifiers() == Qt::NoModifier) ||
                       (event->key() == Qt::Key_Enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier);
    // In selection mode Return is not used here and falls through to the base class.
    if (enter && !m_isInSelectionMode && m_actions.onShowDetails) {
        m_actions.onShowDetails();
        return;
    }
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier && m_isInSelectionMode) {
        toggleSelection();
        return;
    }
    // QWidget ignores keys it does not know, which passes them on to the parent widget, so keys
    // such as the arrows can still be handled there.
    QWidget::keyPressEvent(event);
}

void FinderRowView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The focus ring is drawn in paintEvent, so gaining focus needs a repaint, as losing it does
    // below.
    QWidget::update();
}

void FinderRowView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    QWidget::update();
}

void FinderRowView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The notice is in no layout, so a change of width would leave it off centre.
    placeCopyNotice();
}

void FinderRowView::placeCopyNotice() {
    // The size must be settled first, as the position depends on it: in a row 600 wide, a pill of
    // 200 stands at x = 200. Raising it afterwards keeps it above the row's other children.
    m_copyNotice->adjustSize();
    m_copyNotice->move((width() - m_copyNotice->width()) / 2, 8);
    m_copyNotice->raise();
}

void FinderRowView::showRemoveConfirmation() {
    // The flag is set before the signal, so a listener that asks holdsState() at once gets the new
    // answer.
    m_showingRemoveConfirmation = true;
    emit stateChanged();
    QPointer<FinderRowView> self(this);
    // Copied out of the row, so the dialog's callback does not have to reach into m_actions when
    // it is answered.
    const ShownAction onRemove = m_actions.onRemove;
    // What the sheet is about is what stands at the path as it opens: the removal meets these objects or refuses.
    const PathObjects shown = PathObjects::at(m_item.originalPath);
    RemoveProtectionDialogManager::shared().show(
        m_item.originalName,
        [self, onRemove, shown] {
            // Only the flag needs the row. The removal itself runs from the captured copies, even
            // if the row has gone. The flag is cleared first, so the row no longer counts as busy
            // when the owner's callback starts.
            if (self) {
                self->m_showingRemoveConfirmation = false;
                emit self->stateChanged();
            }
            if (onRemove)
                onRemove(shown);
        },
        [self] {
            if (self) {
                self->m_showingRemoveConfirmation = false;
                emit self->stateChanged();
            }
        });
}

void FinderRowView::showDeleteConfirmation() {
    // The same order as in showRemoveConfirmation: flag, signal, then the sheet. Here the sheet is
    // the row's own and not a shared manager's.
    m_showingDeleteConfirmation = true;
    emit stateChanged();
    QPointer<FinderRowView> self(this);
    const ShownAction onShred = m_actions.onShred;
    // The shred meets the objects at the path as this first sheet opens, through every sheet after it.
    const PathObjects shown = PathObjects::at(m_item.originalPath);
    auto* sheet = new DeleteConfirmationSheet(
        m_item.originalName,
        [self, onShred, shown] {
            if (self) {
                self->m_showingDeleteConfirmation = false;
                emit self->stateChanged();
            }
            if (onShred)
                onShred(shown);
        },
        [self] {
            if (self) {
                self->m_showingDeleteConfirmation = false;
                emit self->stateChanged();
            }
        });
    // Set before the sheet is presented, so it opens already knowing whether the item is unlocked.
    sheet->setItemUnlocked(m_item.isMounted);
    // Lets the destructor dismiss the sheet if the row leaves the list while it is open.
    m_sheets << sheet;
    SheetHost::present(sheet);
}

void FinderRowView::showError(const QString& message) {
    m_errorMessage = message;
    m_showingErrorSheet = true;
    emit stateChanged();
    QPointer<FinderRowView> self(this);
    // The callback below needs the sheet, but the sheet exists only after its constructor has
    // taken the callback. The shared pointer is a box filled by that assignment. It holds only a
    // QPointer, so the sheet and its callback do not keep each other alive.
    auto sheet = std::make_shared<QPointer<ErrorDialogSheet>>();
    const auto close = [self] {
        if (self) {
            self->m_showingErrorSheet = false;
            emit self->stateChanged();
        }
    };
    *sheet = new ErrorDialogSheet(message, close, [self, sheet, close] {
        // Clears the flag and signals first; the sheet itself is dismissed just after.
        close();
        // The row's flag closes the sheet; the advice follows once it is gone.
        if (*sheet)
            (*sheet)->dismiss();
        // A delay of 0 runs the advice on the next turn of the event loop, after this callback has
        // returned. With the row as context the call is dropped if the row is destroyed before
        // then.
        if (self)
            QTimer::singleShot(0, self, [self] {
                if (self)
                    self->showTroubleshootingInfo();
            });
    });
    m_sheets << QPointer<SheetDialog>(sheet->data());
    SheetHost::present(*sheet);
}

void FinderRowView::revealInFinder() {
    auto& desktop = DesktopServices::shared();
    const QString path = m_item.originalPath;
    // An item that is mounted or has something at its path is shown itself. Otherwise its folder
    // is opened: for a missing "/data/a.txt" that is "/data".
    if (m_item.isMounted || PlatformPaths::existsNoFollow(path))
        desktop.revealItem(path);
    else
        desktop.openFolder(QFileInfo(path).path());
}

void FinderRowView::copyPathToClipboard() {
    // The full path is copied, not the shortened folder shown in the row.
    DesktopServices::copyToClipboard(m_item.originalPath);
    m_showingCopySuccess = true;
    // Placed before it is shown, so it does not appear in one spot and jump to another.
    placeCopyNotice();
    m_copyNotice->show();
    emit stateChanged();
    // Each copy schedules its own reset; a second copy does not extend the notice.
    QTimer::singleShot(Clock::instance().duration(2000ms), this, [this] {
        // If the clock gives the full 2000 ms, copies at 0 and 1.5 seconds hide the notice at 2
        // seconds, and the second reset at 3.5 finds it already hidden. The row is the timer's
        // context, so nothing runs after its destruction.
        m_showingCopySuccess = false;
        m_copyNotice->hide();
        emit stateChanged();
    });
}

void FinderRowView::duplicateAsEncryptedCopy() {
    // The returned task is not awaited: the coroutine starts at once and goes on by itself after
    // this function returns. That is why it gets a QPointer and a copy of the item and not
    // references.
    duplicateItem(QPointer<FinderRowView>(this), m_item, [](QPointer<FinderRowView> row, QString message) {
        if (row)
            row->showError(message);
    });
}

void FinderRowView::moveToTrash() {
    moveItemToTrash(QPointer<FinderRowView>(this), m_item, [](QPointer<FinderRowView> row, QString message) {
        // The message is only of use in the row, so it is dropped when the row has gone.
        if (!row)
            return;
        // The error is recognised by words in its message, not by its type. If that wording
        // changes, this branch no longer matches and the original message is shown.
        if (message.contains(QLatin1String("could not be found")))
            message = QStringLiteral("The file '%1' could not be found. It may have been moved or deleted.")
                          .arg(VisiblePath::shown(row->m_item.originalName));
        row->showError(message);
    });
}

QString FinderRowView::troubleshootingAdvice() {
    // The parts are joined with line breaks, so the empty strings become blank lines between the
    // paragraphs.
    return QStringList{
        QStringLiteral("If you're getting permission errors when trying to remove protection:"),
        QString(),
        QStringLiteral("1. Make sure the file is not currently open in another application"),
        QStringLiteral("2. Check that you have write permissions for the folder containing the file"),
        QStringLiteral("3. Try moving the file to your Desktop or Documents folder first"),
        QStringLiteral("4. Make sure the file is not in a system-protected location"),
        QStringLiteral("5. If the file is on an external drive, ensure it's properly mounted"),
        QString(),
        QStringLiteral("The app needs write access to restore your original file to its location."),
    }
        .join(QLatin1Char('\n'));
}

void FinderRowView::showTroubleshootingInfo() {
    // Neither button has a follow-up, hence the empty callbacks. No flag is set either, so this
    // dialog does not keep the row from being rebound; its text names no item and stays right.
    ConfirmationDialogManager::shared().show(
        QStringLiteral("Troubleshooting Permission Issues"), troubleshootingAdvice(), QStringLiteral("OK"),
        QStringLiteral("Cancel"), false, false, [] {}, [] {});
}
