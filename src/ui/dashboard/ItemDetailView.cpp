/*
 * Builds the detail sheet for one protected item and keeps it in step with the item's published
 * state. The constructor creates the widgets once and leaves what depends on the item blank;
 * refresh() fills that in from m_item, and setItem() runs it again for a newer state. Locking and
 * removal go out through the callbacks in m_actions, and their results come back to finished(),
 * which shows an error sheet, closes this one or leaves it up. Answers that may arrive late hold a
 * QPointer, because the sheet can be gone by then. Closing runs through closeSheet(), which
 * withdraws a pending remove confirmation before the host is told.
 */
#include "ui/dashboard/ItemDetailView.h"

#include "engine/OstrevelManager.h"
#include "platform/base/VisiblePath.h"
#include "platform/store/PlatformPaths.h"
#include "presenters/ErrorDialogManager.h"
#include "presenters/RemoveProtectionDialogManager.h"
#include "ui/dashboard/ErrorText.h"
#include "ui/dashboard/StatusRow.h"
#include "ui/design/ButtonStyles.h"
#include "ui/design/Colors.h"
#include "ui/design/DesignSystem.h"
#include "ui/design/FocusRing.h"
#include "ui/design/Icons.h"
#include "ui/design/PathElision.h"
#include "ui/design/StatusViews.h"
#include "ui/design/Typography.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/ErrorDialog.h"
#include "ui/dialogs/SheetHost.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {

// The platform's look in its dark appearance, which the app's dark surfaces take: the default padding, the control
// background behind grouped content, the label colours and the system purple.
constexpr int kDefaultPadding = 16;
const QColor kControlBackground(30, 30, 30);
const QColor kPrimaryLabel(255, 255, 255);
// The last value is alpha: 140 of 255 is white at about 55 %, so this text takes on some of the
// surface behind it.
const QColor kSecondaryLabel(255, 255, 255, 140);
const QColor kPurple(191, 90, 242);

// The label has no parent yet; the layout it is added to gives it one. Plain text format matters
// because item names and paths end up here: a name such as "<b>x</b>" must appear as typed and not
// as markup.
QLabel* label(const QString& text, const QFont& font, const QColor& color, const QString& objectName) {
    auto* result = new QLabel(text);
    result->setObjectName(objectName);
    result->setFont(font);
    result->setTextFormat(Qt::PlainText);
    result->setAlignment(Qt::AlignHCenter);
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, color);
    result->setPalette(palette);
    return result;
}

// A bordered button of the platform: a symbol and a title on a rounded fill, the title in `foreground`. Disabled it
// is drawn faded and takes no clicks.
class BorderedButton : public QPushButton {
public:
    BorderedButton(const QColor& fill, const QColor& foreground, QWidget* parent = nullptr)
        : QPushButton(parent)
        , m_fill(fill)
        , m_foreground(foreground) {
        // Qt makes push buttons in a QDialog auto-default, which lets a focused one take Return.
        // Turned off, Return stays with the default button the sheet names, "Done".
        setAutoDefault(false);
        // Reached with Tab but not focused by a click, so the ring drawn in paintEvent() follows
        // keyboard use.
        setFocusPolicy(Qt::TabFocus);
        setFont(Typography::scaledFont(Typography::subheadlineSize, QFont::Medium));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // The title as written: drawn literally and never read as a shortcut letter (an "&" in it).
    void setTitle(const QString& title) {
        setText(title);
        // Must follow setText(), which derives a shortcut from an "&" in the text: "R&D" would
        // otherwise answer to Alt+D.
        setShortcut(QKeySequence());
        setAccessibleName(PathElision::spoken(title));
    }

    void setSymbol(const QString& symbolName) {
        m_symbol = symbolName;
        update();
    }
    QString symbol() const { return m_symbol; }

    // Symbol, gap, text and padding on both sides: a title 100 wide gives 14 + 6 + 100 + 24 = 144.
    // The vertical size policy is Fixed, so the 28 here is the button's real height.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return QSize(kIconSize + kGap + metrics.horizontalAdvance(text()) + 2 * kPadding, 28);
    }
    // Equal to the preferred size, so a layout is asked not to squeeze the title.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Draws the whole button itself, without the platform style. ButtonLook handles the fill and
    // the pressed and disabled looks, and calls the lambda for the symbol and title.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(font());
        ButtonLook look;
        look.fill = LinearGradient::evenlySpaced({m_fill}, UnitPoint::top, UnitPoint::bottom);
        look.foreground = m_foreground;
        look.cornerRadius = 6;
        look.horizontalPadding = kPadding;
        look.verticalPadding = 0;
        look.darkensWhenPressed = true;
        look.paint(painter, QRectF(rect()), isDown(), isEnabled(), [this](QPainter& p, const QRectF& area) {
            const QFontMetricsF metrics(font());
            // Symbol and title are centred as one group. With text 100 wide in an area from 0 to
            // 300, the group is 120 wide, so the symbol starts at 150 - 60 = 90 and the text at 90
            // + 14 + 6 = 110.
            const qreal width = kIconSize + kGap + metrics.horizontalAdvance(text());
            const qreal x = area.center().x() - width / 2;
            Icons::paint(p, QRectF(x, area.center().y() - kIconSize / 2.0, kIconSize, kIconSize), m_symbol,
                         m_foreground);
            p.setPen(m_foreground);
            // Laid-out text drops a lone "&" as a shortcut marker: doubled, it is drawn as written.
            QString shown = text();
            shown.replace(QLatin1Char('&'), QLatin1String("&&"));
            // The rectangle is the measured text plus 1, so rounding does not clip the last
            // letter. TextShowMnemonic is what folds the doubled "&&" back into one; without the
            // flag both would be drawn.
            p.drawText(QRectF(x + kIconSize + kGap, area.top(), width - kIconSize - kGap + 1, area.height()),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, shown);
        });
        // Drawn last so that it lies over the fill; its radius of 6 has to match
        // look.cornerRadius.
        if (hasFocus())
            FocusRing::paint(painter, QRectF(rect()), 6);
    }

private:
    static constexpr int kIconSize = 14;
    static constexpr int kGap = 6;
    static constexpr int kPadding = 12;

    QColor m_fill;
    QColor m_foreground;
    QString m_symbol;
};

} // namespace

ItemDetailView::ItemDetailView(const ProtectedItem& item, Actions actions, QWidget* parent)
    : SheetDialog(sheetWidth, parent)
    , m_item(item)
    , m_actions(std::move(actions)) {
    setObjectName(QStringLiteral("itemDetailSheet"));
    setWindowTitle(QStringLiteral("Item Details"));
    // Cancelling takes the same route as "Done", so the host hears of the dismissal either way.
    setCancelPath([this] { closeSheet(); });
    column()->setContentsMargins(0, 0, 0, 0);
    column()->setSpacing(0);

    // One frame of a fixed width: long names, paths and notes wrap inside it, and it grows with them.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("itemDetailContent"));
    content->setFixedWidth(sheetWidth);
    content->setMinimumHeight(sheetHeight);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, kDefaultPadding, 0, 0);
    layout->setSpacing(20);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(kDefaultPadding, 0, kDefaultPadding, 0);
    auto* title = label(QStringLiteral("Item Details"), Typography::scaledFont(Typography::title2Size, QFont::Bold),
                        kPrimaryLabel, QStringLiteral("titleLabel"));
    header->addWidget(title);
    header->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("Done"));
    done->setObjectName(QStringLiteral("doneButton"));
    done->setAccessibleName(QStringLiteral("Done"));
    done->setAutoDefault(false);
    done->setFont(Typography::scaledFont(Typography::subheadlineSize));
    QPalette donePalette = done->palette();
    donePalette.setColor(QPalette::Button, QColor(90, 90, 90));
    donePalette.setColor(QPalette::ButtonText, kPrimaryLabel);
    done->setPalette(donePalette);
    connect(done, &QPushButton::clicked, this, &ItemDetailView::closeSheet);
    setDefaultButton(done);
    header->addWidget(done);
    layout->addLayout(header);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(kDefaultPadding, kDefaultPadding, kDefaultPadding, kDefaultPadding);
    body->setSpacing(20);

    auto* identity = new QVBoxLayout;
    // Nested margins add up: 16 from the body and 16 here on each side leave the name and path
    // sheetWidth - 64 to wrap in.
    identity->setContentsMargins(kDefaultPadding, kDefaultPadding, kDefaultPadding, kDefaultPadding);
    identity->setSpacing(12);
    m_icon = new SymbolView(QString(), 60, QColor());
    m_icon->setObjectName(QStringLiteral("itemIcon"));
    identity->addWidget(m_icon, 0, Qt::AlignHCenter);
    m_nameLabel = label(QString(), Typography::scaledFont(Typography::titleSize, QFont::Bold), kPrimaryLabel,
                        QStringLiteral("nameLabel"));
    m_nameLabel->setWordWrap(true);
    identity->addWidget(m_nameLabel);
    m_pathLabel = label(QString(), Typography::caption(), kSecondaryLabel, QStringLiteral("pathLabel"));
    m_pathLabel->setWordWrap(true);
    // What a user copies from here is the text as shown, shortened and escaped, not the raw
    // m_item.originalPath.
    m_pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    identity->addWidget(m_pathLabel);
    body->addLayout(identity);

    auto* facts = new RoundedSurface;
    facts->setObjectName(QStringLiteral("statusPanel"));
    facts->setFill(kControlBackground);
    facts->setCornerRadius(12);
    auto* factsLayout = new QVBoxLayout(facts);
    factsLayout->setContentsMargins(kDefaultPadding, kDefaultPadding, kDefaultPadding, kDefaultPadding);
    factsLayout->setSpacing(16);
    // The three rows start without value or colour; refresh() supplies both.
    m_statusRow = new StatusRow(QStringLiteral("Status"), QString(), QColor());
    m_statusRow->setObjectName(QStringLiteral("statusRow"));
    m_typeRow = new StatusRow(QStringLiteral("Type"), QString(), QColor());
    m_typeRow->setObjectName(QStringLiteral("typeRow"));
    m_authenticationRow = new StatusRow(QStringLiteral("Authentication"), QString(), QColor());
    m_authenticationRow->setObjectName(QStringLiteral("authenticationRow"));
    factsLayout->addWidget(m_statusRow);
    factsLayout->addWidget(m_typeRow);
    factsLayout->addWidget(m_authenticationRow);
    body->addWidget(facts);

    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(kDefaultPadding, kDefaultPadding, kDefaultPadding, kDefaultPadding);
    buttons->setSpacing(12);
    // Title, symbol, enabled state and visibility come from refresh(), since they change with the
    // item. The remove button's title and symbol are fixed here, and only its visibility changes.
    m_lockButton = new BorderedButton(StandardColors::blue(), StandardColors::white());
    m_lockButton->setObjectName(QStringLiteral("lockButton"));
    connect(m_lockButton, &QPushButton::clicked, this, &ItemDetailView::toggleLock);
    buttons->addWidget(m_lockButton);
    auto* remove = new BorderedButton(withOpacity(StandardColors::orange(), 0.2), StandardColors::orange());
    remove->setObjectName(QStringLiteral("removeProtectionButton"));
    // Named as the sheet it opens and the row's own button.
    remove->setTitle(QStringLiteral("Remove Protection"));
    remove->setSymbol(QStringLiteral("arrow.uturn.backward"));
    connect(remove, &QPushButton::clicked, this, &ItemDetailView::showRemoveConfirmation);
    m_removeButton = remove;
    buttons->addWidget(remove);
    // In their place, for an item that cannot be worked on now: why, and (where a backup brings it back) the way.
    m_unavailableNote = label(QString(), Typography::scaledFont(Typography::subheadlineSize), kSecondaryLabel,
                              QStringLiteral("unavailableNote"));
    m_unavailableNote->setWordWrap(true);
    buttons->addWidget(m_unavailableNote);
    auto* recover = new BorderedButton(StandardColors::blue(), StandardColors::white());
    recover->setObjectName(QStringLiteral("recoverFilesButton"));
    recover->setTitle(ErrorText::recoverFilesTitle());
    recover->setSymbol(QStringLiteral("tray.and.arrow.down.fill"));
    connect(recover, &QPushButton::clicked, this, [this] {
        // The settings come up in the main window: this sheet goes first.
        const auto recoverFiles = m_actions.onRecoverFiles;
        // The callback was copied out beforehand because closing may end this sheet; after this
        // call neither m_actions nor any other member may be read.
        closeSheet();
        if (recoverFiles)
            recoverFiles();
    });
    m_recoverButton = recover;
    buttons->addWidget(recover);
    body->addLayout(buttons);
    layout->addLayout(body);
    // Takes up the spare height when the content is shorter than sheetHeight, keeping the rest at
    // the top.
    layout->addStretch(1);
    column()->addWidget(content);

    // Has to come last: refresh() writes through the widget pointers set above. The sheet is not
    // visible yet, so no resizing happens here.
    refresh();
}

ItemDetailView::~ItemDetailView() {
    // A sheet that goes away while up (its window closed) still tells its host.
    if (!isDismissed())
        closeSheet();
    // Also reached by a sheet that was dismissed earlier and skipped closeSheet(), so its
    // confirmation does not stay up without it.
    cancelRemoveConfirmation();
}

ItemDetailView* ItemDetailView::present(const ProtectedItem& item, Actions actions) {
    auto* sheet = new ItemDetailView(item, std::move(actions));
    SheetHost::present(sheet);
    return sheet;
}

// The order decides: an item that is both unavailable and half shredded reads "Shred unfinished".
// refresh() picks the state colour in the same order, so the two must be changed together. A moved
// folder has no wording of its own here and still reads as locked or unlocked.
QString ItemDetailView::statusText(const ProtectedItem& item) {
    if (item.shredUnfinished)
        return QStringLiteral("Shred unfinished");
    if (item.isUnavailable)
        return QStringLiteral("Unavailable");
    return item.isMounted ? QStringLiteral("Unlocked") : QStringLiteral("Locked");
}

ErrorDialog* ItemDetailView::errorSheet() const {
    return m_errorSheet;
}

// The sheet stays with the item it was opened for; a state published for another id is ignored.
void ItemDetailView::setItem(const ProtectedItem& item) {
    if (item.id != m_item.id)
        return;
    m_item = item;
    refresh();
}

void ItemDetailView::refresh() {
    // Nothing can be done with an item the engine cannot reach now, or whose shred was cut short (only a shred runs
    // on it): the sheet says what its row says, and why, and offers no action that could only fail.
    const bool blocked = m_item.isUnavailable || m_item.shredUnfinished || !m_item.movedFolder.isEmpty();
    const QColor stateColor = m_item.shredUnfinished ? StatusBadge::foregroundColor(StatusBadge::BadgeStyle::error)
                              : m_item.isUnavailable ? StatusBadge::foregroundColor(StatusBadge::BadgeStyle::warning)
                              : m_item.isMounted     ? StandardColors::green()
                                                     : StandardColors::orange();
    m_icon->setSymbol(m_item.isFolder ? QStringLiteral("folder.fill") : QStringLiteral("doc.fill"), stateColor);
    m_nameLabel->setText(VisiblePath::escaped(m_item.originalName));
    // The path as the rows show theirs: from "~" in the home folder.
    m_pathLabel->setText(
        VisiblePath::escaped(PathElision::homeRelative(m_item.originalPath, PlatformPaths::homeDirectory())));
    m_statusRow->setValue(statusText(m_item), stateColor);
    m_typeRow->setValue(m_item.isFolder ? QStringLiteral("Folder") : QStringLiteral("File"), StandardColors::blue());
    m_authenticationRow->setValue(m_item.useTouchID ? QStringLiteral("Fingerprint") : QStringLiteral("Password"),
                                  kPurple);
    // BorderedButton is local to this source, so the member has a more general type. The cast
    // holds because the constructor puts a BorderedButton there.
    auto* lock = static_cast<BorderedButton*>(m_lockButton);
    const QString lockTitle = m_item.isMounted ? QStringLiteral("Lock Item") : QStringLiteral("Unlock Item");
    lock->setTitle(lockTitle);
    lock->setSymbol(m_item.isMounted ? QStringLiteral("lock") : QStringLiteral("lock.open"));
    // Work in progress only greys the button out, while a blocked item loses both buttons and gets
    // the note instead.
    lock->setEnabled(!m_item.isProcessing);
    lock->setVisible(!blocked);
    m_removeButton->setVisible(!blocked);

    // Set only in the unavailable branch below, so the recover button cannot appear for an
    // unfinished shred or for a moved folder that is still reachable. An item that is both moved
    // and unavailable gets the unavailable text. With no branch taken the note stays empty and is
    // hidden.
    std::optional<QString> advice;
    QString note;
    if (m_item.shredUnfinished) {
        note = QStringLiteral("The shred of \u201c%1\u201d did not finish; shred it again from its row.")
                   .arg(VisiblePath::escaped(m_item.originalName));
    } else if (!m_item.movedFolder.isEmpty() && !m_item.isUnavailable) {
        note = OstrevelManager::movedFolderText(m_item);
    } else if (m_item.isUnavailable) {
        auto& engine = OstrevelManager::shared();
        const auto availability = engine.availabilityOf(m_item);
        // The engine can answer "available" although m_item still carries the unavailable flag.
        // There is then no reason to name, so a neutral sentence is used.
        note = availability == OstrevelManager::Availability::available
                   ? QStringLiteral("Cobaltwren cannot reach \u201c%1\u201d now.")
                         .arg(VisiblePath::escaped(m_item.originalName))
                   : OstrevelManager::unavailableText(m_item, availability);
        // The way back: a backup that brings it back, else what the refusal of an action would advise.
        advice = ErrorText::backupAdvice(m_item);
        const QString next =
            advice ? *advice : ErrorDialogManager::adviceFor(OstrevelManager::adviceKindOf(availability));
        if (!next.isEmpty())
            note += QLatin1Char(' ') + next;
    }
    m_unavailableNote->setText(note);
    m_unavailableNote->setVisible(!note.isEmpty());
    // Needs both a backup to point to and a host that can open the recovery; the advice text is
    // shown even without the button.
    m_recoverButton->setVisible(advice.has_value() && m_actions.onRecoverFiles);
    // On screen, the sheet follows its note's height.
    if (isVisible())
        fitToContent();
    // Sent on each refresh, changed or not. A listener that answers by calling setItem() with the
    // same item would loop without end.
    emit stateChanged();
}

// Tests the same states that disable or hide the button, so a call that does not come from a click
// is refused too. Nothing in the sheet changes here: the new lock state shows once setItem()
// delivers it.
void ItemDetailView::toggleLock() {
    if (m_item.isProcessing || m_item.isUnavailable || m_item.shredUnfinished || !m_item.movedFolder.isEmpty() ||
        !m_actions.onToggleLock)
        return;
    QPointer<ItemDetailView> self(this);
    m_actions.onToggleLock([self](Outcome outcome, const QString& message, ErrorKind kind) {
        // The false keeps the sheet open after success, unlike removal.
        if (self)
            self->finished(outcome, message, kind, false);
    });
}

void ItemDetailView::showRemoveConfirmation() {
    if (m_showingRemoveConfirmation || m_item.isUnavailable || m_item.shredUnfinished || !m_item.movedFolder.isEmpty())
        return;
    m_showingRemoveConfirmation = true;
    emit stateChanged();
    // The row's own confirmation, over this sheet. What it asks about is what stands at the item's path as it opens.
    QPointer<ItemDetailView> self(this);
    // Taken before the question is shown and captured by value, so the removal receives the
    // objects the user was asked about even if something else stands at the path by the time of
    // the answer.
    const PathObjects shown = PathObjects::at(m_item.originalPath);
    // Both answers come through here. The flag is lowered first, so the confirmation can be opened
    // again, and only a yes goes on to removeProtection().
    const auto answered = [self, shown](bool confirmed) {
        if (!self)
            return;
        self->m_showingRemoveConfirmation = false;
        emit self->stateChanged();
        if (confirmed)
            self->removeProtection(shown);
    };
    RemoveProtectionDialogManager::shared().show(
        m_item.originalName, [answered] { answered(true); }, [answered] { answered(false); });
}

// The confirmation manager is shared, so it may be showing another item's question. It is
// cancelled only if this sheet has one pending, something is on screen and the name matches.
void ItemDetailView::cancelRemoveConfirmation() {
    auto& confirmation = RemoveProtectionDialogManager::shared();
    if (m_showingRemoveConfirmation && confirmation.isPresented() && confirmation.itemName() == m_item.originalName)
        confirmation.cancel();
}

void ItemDetailView::removeProtection(const PathObjects& shown) {
    if (!m_actions.onRemoveProtection)
        return;
    QPointer<ItemDetailView> self(this);
    m_actions.onRemoveProtection(shown, [self](Outcome outcome, const QString& message, ErrorKind kind) {
        // The true closes this sheet once removal succeeds, as its item is then no longer
        // protected.
        if (self)
            self->finished(outcome, message, kind, true);
    });
}

// A result that arrives after the sheet was dismissed is dropped. Failure keeps the sheet open
// under an error; success closes it only when asked to; other outcomes change nothing.
void ItemDetailView::finished(Outcome outcome, const QString& message, ErrorKind kind, bool dismissWhenDone) {
    if (isDismissed())
        return;
    if (outcome == Outcome::failed)
        showError(message, kind);
    else if (outcome == Outcome::done && dismissWhenDone)
        closeSheet();
}

void ItemDetailView::showError(const QString& message, ErrorKind kind) {
    // The message first, then the sheet; each error gets a fresh one, over this sheet.
    m_errorMessage = message;
    // The earlier error goes before the flag is raised below, because its dismissal handler lowers
    // m_showingError and would otherwise clear it for the new sheet.
    if (m_errorSheet)
        m_errorSheet->dismiss();
    QPointer<ItemDetailView> self(this);
    m_showingError = true;
    m_errorSheet = ErrorDialog::present(
        message,
        [self] {
            if (!self)
                return;
            self->m_showingError = false;
            emit self->stateChanged();
        },
        kind);
    // A container that is gone, of an item backed up in the synced folder: the way back is Recover Files.
    const auto advice = kind == ErrorKind::file ? ErrorText::backupAdvice(m_item) : std::nullopt;
    // Backup advice is looked up for file errors only. The error sheet is tested again because it
    // may already be gone after being presented.
    if (advice && m_actions.onRecoverFiles && m_errorSheet) {
        m_errorSheet->offer(*advice, ErrorText::recoverFilesTitle(), [self] {
            if (!self)
                return;
            const auto recoverFiles = self->m_actions.onRecoverFiles;
            // The callback is copied before closing, as for the recover button in the constructor.
            self->closeSheet();
            if (recoverFiles)
                recoverFiles();
        });
    }
    // Sent once message, flag and offer are all in place, so listeners see the finished state.
    emit stateChanged();
}

void ItemDetailView::closeSheet() {
    cancelRemoveConfirmation();
    // Closed first (a host that has moved on no longer dismisses it), then the host hears of it.
    closeThen(m_actions.onDismiss);
}
