/*
 * Builds the sheet that holds a permanent delete behind a tick and a typed phrase, and words its
 * warnings. The tick and the field both feed refresh(), which unlocks the field and then the shred
 * button. The buttons end the sheet through closeThen(), so their callbacks run once it is
 * dismissed; Esc and a closing window take the cancel path. The shred's size and the recovery
 * backups can be supplied after construction: setBytesToShred() and setRecoveryBackups() reveal
 * hidden lines and refit the sheet. Path rows measure and paint through one layout routine, so the
 * two agree.
 */
#include "ui/dialogs/ShredConfirmationDialog.h"

#include "platform/base/VisiblePath.h"
#include "platform/store/PlatformPaths.h"
#include "presenters/WaitingRequests.h"
#include "ui/design/AccessibleRole.h"
#include "ui/design/Colors.h"
#include "ui/design/DesignSystem.h"
#include "ui/design/PathElision.h"
#include "ui/design/Typography.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/SheetHost.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOptionFocusRect>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// A button without chrome whose face is its child widgets (the tick symbol and the text).
class ChromelessButton : public QAbstractButton {
public:
    ChromelessButton() { setCursor(Qt::PointingHandCursor); }

protected:
    // QAbstractButton leaves painting to its subclasses. The child widgets draw themselves, so all
    // that is left is the focus frame, without which a keyboard user could not see where they are.
    void paintEvent(QPaintEvent*) override {
        if (!hasFocus())
            return;
        QPainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
};

// The surface comes back without a parent; the layout the caller adds it to takes care of
// ownership.
RoundedSurface* box(const QColor& fill, const QColor& stroke, const QString& objectName) {
    auto* surface = new RoundedSurface;
    surface->setObjectName(objectName);
    surface->setFill(fill);
    surface->setCornerRadius(8);
    surface->setStroke(stroke, 1);
    return surface;
}

// A target's full path in its visible form, wrapped anywhere within the row (a long name breaks rather than being
// cut). Beyond `maximumLines` lines its middle gives way to an ellipsis, keeping the start and the name at the end,
// and the whole path is the tooltip.
class PathLabel : public QLabel {
public:
    // Limits both the room shownAt() offers for the text and the wrapped line count it accepts.
    static constexpr int maximumLines = 8;

    explicit PathLabel(const QString& path) {
        setText(VisiblePath::escaped(path));
        setTextFormat(Qt::PlainText);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // What the row shows at `width`: the visible form of the path, or the path with its middle elided and its name
    // kept. Breaking anywhere wastes little of a line: the room starts at the whole lines and shrinks a line at a time.
    QString shownAt(int width) const {
        // The room is a total length, but wrapping leaves gaps at line ends, so text that fits the
        // total may still need a line too many. At width 300 the first try has 2400 pixels; if
        // that wraps to nine lines the next has 2100, and so on. The last try, at one line's room,
        // is returned whatever its line count, which ends the loop.
        const QFontMetricsF metrics(font());
        for (int lines = maximumLines;; --lines) {
            const QString shown = PathElision::elidedPath(text(), metrics, qreal(std::max(1, width)) * lines);
            if (lines == 1 || lineCount(shown, width) <= maximumLines)
                return shown;
        }
    }

    // text() stays the whole escaped path whatever is painted, so a difference from shownAt()
    // means that something was cut.
    bool isElided() const { return shownAt(contentsRect().width()) != text(); }

    bool hasHeightForWidth() const override { return true; }

    // The spare pixel makes up for the advance being rounded to a whole number: a width rounded
    // down could push the last character onto a second line.
    QSize sizeHint() const override {
        // One line when there is room; the row wraps it within what it has.
        const int width = fontMetrics().horizontalAdvance(text()) + 1;
        return {width, heightForWidth(width)};
    }

    // About eight average characters on one line. A small minimum lets a long path shrink and wrap
    // instead of forcing the row, and the sheet with it, to the path's full width.
    QSize minimumSizeHint() const override {
        const int width = fontMetrics().averageCharWidth() * 8;
        return {width, fontMetrics().lineSpacing()};
    }

    // Lays out the same string that paintEvent() draws at this width, and rounds up so that a
    // fractional line height does not clip the last line.
    int heightForWidth(int width) const override {
        QTextLayout layout;
        return int(std::ceil(layOut(layout, shownAt(width), width)));
    }

protected:
    // Replaces QLabel's own painting, which knows nothing of the elided form or of breaks inside a
    // word. The text is worked out again from the current width, so nothing cached can go stale
    // after a resize or a font change.
    void paintEvent(QPaintEvent*) override {
        const QRect area = contentsRect();
        const QString shown = shownAt(area.width());
        QTextLayout layout;
        layOut(layout, shown, area.width());
        QPainter painter(this);
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
        layout.draw(&painter, area.topLeft());
    }

    // Whether the path is elided depends on the width, so the tooltip is set again on each resize
    // and removed once the whole path fits.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Rich text in a tooltip is read as markup: the path goes in escaped.
        setToolTip(isElided() ? QStringLiteral("<p>%1</p>").arg(text().toHtmlEscaped()) : QString());
    }

private:
    int lineCount(const QString& shown, int width) const {
        QTextLayout layout;
        layOut(layout, shown, width);
        return layout.lineCount();
    }

    // Fills `layout` with the wrapped lines of `shown` and returns their total height. The caller
    // owns the layout and can go on to draw it or count its lines. Every measurement and the
    // painting go through here, so a change to the wrapping applies to all of them alike.
    qreal layOut(QTextLayout& layout, const QString& shown, int width) const {
        layout.setText(shown);
        layout.setFont(font());
        QTextOption option(Qt::AlignLeft);
        // A line breaks between words where it can, and inside one only when the word is wider
        // than the line.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // Fixed left to right: a path whose names are in a right-to-left script would otherwise
        // take its base direction from its text, and the order of its parts would change.
        option.setTextDirection(Qt::LeftToRight);
        layout.setTextOption(option);
        qreal height = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // A width of zero or less, as before the first layout pass, is raised to one pixel so
            // that each line has some room.
            line.setLineWidth(std::max(1, width));
            line.setPosition(QPointF(0, height));
            height += line.height();
        }
        layout.endLayout();
        return height;
    }
};

// One target: its whole path (from "~" in the home folder, as the rows show paths), so that the user sees which item
// is meant.
QWidget* nameRow(const QString& path) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("itemNameRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(8);
    // Aligned to the top so that the symbol stays beside the first line when the path wraps to
    // several.
    layout->addWidget(new SymbolView(QStringLiteral("doc.fill"), 12, Colors::textSecondary()), 0, Qt::AlignTop);
    // The home folder is shortened first and the result escaped inside PathLabel, so the escaping
    // applies to exactly what the row shows.
    auto* label = new PathLabel(PathElision::homeRelative(path, PlatformPaths::homeDirectory()));
    label->setObjectName(QStringLiteral("itemNameLabel"));
    label->setFont(Typography::scaledFont(12, QFont::Normal, Typography::Design::monospaced));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Colors::textPrimary());
    label->setPalette(palette);
    layout->addWidget(label, 1);
    return row;
}

} // namespace

// The sheet is between 450 and 500 wide. The widgets are built first and connected afterwards, and
// refresh() comes last because it touches the tick symbol, the field, its box and the shred
// button, which must all exist by then.
ShredConfirmationDialog::ShredConfirmationDialog(const QStringList& itemNames, Callback onConfirm, Callback onCancel,
                                                 QWidget* parent)
    : SheetDialog(450, parent)
    , m_itemNames(itemNames)
    , m_onConfirm(std::move(onConfirm))
    , m_onCancel(std::move(onCancel)) {
    setObjectName(QStringLiteral("shredConfirmationDialog"));
    setWindowTitle(QStringLiteral("Permanent Deletion Warning"));
    // Gives Esc, the close button and a closing host the same outcome as the Cancel button.
    // Calling an empty std::function throws, hence the test.
    setCancelPath([this] {
        if (m_onCancel)
            m_onCancel();
    });

    const auto header = DialogParts::header(QStringLiteral("exclamationmark.triangle.fill"), Colors::error(),
                                            QStringLiteral("Permanent Deletion Warning"),
                                            QStringLiteral("You are about to permanently delete the following items:"));
    column()->addWidget(header.widget);

    // The names scroll within 100 pixels, however many there are.
    auto* names = new QWidget;
    names->setObjectName(QStringLiteral("itemNamesContent"));
    names->setAutoFillBackground(false);
    auto* namesLayout = new QVBoxLayout(names);
    namesLayout->setContentsMargins(0, 0, 0, 0);
    namesLayout->setSpacing(4);
    for (const QString& name : itemNames)
        namesLayout->addWidget(nameRow(name));
    // Takes up the spare height, so that one or two names sit at the top instead of spreading over
    // the list.
    namesLayout->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("itemNamesList"));
    AccessibleRole::set(scroll, QAccessible::List);
    scroll->setAccessibleName(QStringLiteral("Items to shred"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which is what makes the path labels wrap; with the
    // horizontal bar off, anything wider would be out of reach.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(names);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setMaximumHeight(100);
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* listBox = box(Colors::bgBody(), Colors::border(), QStringLiteral("itemNamesBox"));
    auto* listLayout = new QVBoxLayout(listBox);
    listLayout->setContentsMargins(8, 8, 8, 8);
    listLayout->addWidget(scroll);
    column()->addWidget(listBox);

    auto* warning = box(Colors::bgBody(), withOpacity(Colors::error(), 0.3), QStringLiteral("warningBox"));
    auto* warningLayout = new QVBoxLayout(warning);
    warningLayout->setContentsMargins(12, 12, 12, 12);
    warningLayout->setSpacing(8);
    warningLayout->addWidget(DialogParts::label(QStringLiteral("⚠️ This action cannot be undone"), 14,
                                                QFont::DemiBold, Colors::error(), false,
                                                QStringLiteral("warningTitle")));
    auto* points = new QVBoxLayout;
    points->setSpacing(4);
    // What the shred does and where it stops: copies outside these files (SSD remapping, journals, snapshots,
    // backups) are beyond its reach, and the user must not be told otherwise.
    for (const QString& line : {QStringLiteral("• Each file is overwritten three times, then deleted"),
                                QStringLiteral("• The data cannot be read back from these files"),
                                QStringLiteral("• On SSDs, on journaling or copy-on-write file systems and in backups, "
                                               "older copies may survive")}) {
        auto* label =
            DialogParts::label(line, 12, QFont::Normal, Colors::textSecondary(), false, QStringLiteral("warningLine"));
        label->setWordWrap(true);
        points->addWidget(label);
    }
    // Said only of a large shred, once its size is known.
    m_durationLabel = DialogParts::label(QStringLiteral("• This process may take several minutes"), 12, QFont::Normal,
                                         Colors::textSecondary(), false, QStringLiteral("durationLine"));
    // Hidden until setBytesToShred() reports a size above the limit.
    m_durationLabel->setVisible(false);
    points->addWidget(m_durationLabel);
    warningLayout->addLayout(points);
    // Shred leaves the recovery backups: a user who wants every copy gone must be told where they are.
    m_backupsLabel = DialogParts::label(QString(), 12, QFont::Medium, Colors::textPrimary(), false,
                                        QStringLiteral("recoveryBackupsLabel"));
    m_backupsLabel->setWordWrap(true);
    m_backupsLabel->setVisible(false);
    warningLayout->addWidget(m_backupsLabel);
    column()->addWidget(warning);

    const QString acknowledgement = QStringLiteral("I understand this will permanently delete the selected items");
    auto* tick = new ChromelessButton;
    tick->setObjectName(QStringLiteral("acknowledgementButton"));
    tick->setAccessibleName(acknowledgement);
    // Being checkable makes both a click and Space flip the state and emit toggled(), which is the
    // signal the sheet listens to.
    tick->setCheckable(true);
    auto* tickLayout = new QHBoxLayout(tick);
    tickLayout->setContentsMargins(2, 2, 2, 2);
    tickLayout->setSpacing(8);
    m_tickSymbol = new SymbolView(QStringLiteral("square"), 16, Colors::textSecondary());
    m_tickSymbol->setObjectName(QStringLiteral("acknowledgementSymbol"));
    auto* tickText = DialogParts::label(acknowledgement, 12, QFont::Normal, Colors::textPrimary(), false,
                                        QStringLiteral("acknowledgementLabel"));
    // The button takes every click on its face.
    m_tickSymbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    tickText->setAttribute(Qt::WA_TransparentForMouseEvents);
    tickLayout->addWidget(m_tickSymbol, 0, Qt::AlignVCenter);
    tickLayout->addWidget(tickText, 0, Qt::AlignVCenter);
    tickLayout->addStretch(1);
    column()->addWidget(tick);

    auto* entry = new QVBoxLayout;
    entry->setSpacing(8);
    entry->addWidget(DialogParts::label(QStringLiteral("Type 'SHRED PERMANENTLY' to confirm:"), 12, QFont::Medium,
                                        Colors::textPrimary(), false, QStringLiteral("phrasePrompt")));
    m_fieldBox = box(Colors::bgBody(), Colors::border(), QStringLiteral("phraseBox"));
    auto* fieldLayout = new QHBoxLayout(m_fieldBox);
    fieldLayout->setContentsMargins(12, 12, 12, 12);
    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("phraseField"));
    m_field->setAccessibleName(QStringLiteral("Type 'SHRED PERMANENTLY' to confirm:"));
    m_field->setPlaceholderText(QStringLiteral("Type here to confirm"));
    m_field->setFrame(false);
    m_field->setFont(DialogParts::font(DialogParts::controlTextSize));
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::Base, StandardColors::clear());
    palette.setColor(QPalette::Text, Colors::textPrimary());
    palette.setColor(QPalette::PlaceholderText, Colors::textSecondary());
    m_field->setPalette(palette);
    fieldLayout->addWidget(m_field);
    m_fieldBox->showFocusRingOf(m_field);
    entry->addWidget(m_fieldBox);
    column()->addLayout(entry);

    auto* cancel =
        DialogParts::filledButton(QStringLiteral("Cancel"), Colors::bgBody(), QStringLiteral("cancelButton"));
    m_shredButton = DialogParts::filledButton(QStringLiteral("🗑️ Shred Permanently"), Colors::error(),
                                              QStringLiteral("shredButton"));
    // The picture is decoration: a screen reader says the words.
    m_shredButton->setAccessibleName(QStringLiteral("Shred Permanently"));
    // A sheet staged for a request handed to the application can also end the requests waiting behind it.
    auto* cancelAll = DialogParts::cancelAllButton();
    // Read once and captured by the handlers below, so the sheet keeps treating itself as
    // belonging to a request, or not, even if the shared state changes while it is open.
    const bool forRequest = WaitingRequests::shared().requestInHand();
    cancelAll->setVisible(forRequest && WaitingRequests::shared().othersWait());
    auto* buttons = DialogParts::buttonRow(cancel, m_shredButton);
    buttons->insertWidget(0, cancelAll, 0, Qt::AlignVCenter);
    column()->addLayout(buttons);

    // The flag is stored before refresh(), which reads it to decide what is unlocked.
    connect(tick, &QAbstractButton::toggled, this, [this](bool ticked) {
        m_hasReadWarning = ticked;
        refresh();
    });
    connect(m_field, &QLineEdit::textChanged, this, &ShredConfirmationDialog::refresh);
    connect(cancel, &QPushButton::clicked, this, [this] { closeThen(m_onCancel); });
    if (forRequest) {
        // Showing or hiding the button changes the space the row needs, so the sheet is fitted
        // again. The signal can still arrive between dismissal and the deferred deletion, when
        // there is nothing left to fit.
        connect(&WaitingRequests::shared(), &WaitingRequests::othersWaitChanged, this, [this, cancelAll] {
            cancelAll->setVisible(WaitingRequests::shared().othersWait());
            if (!isDismissed())
                fitToContent();
        });
    }
    // The waiting requests end first: the sheet's own request then ends as Cancel ends it, and none comes after it.
    connect(cancelAll, &QPushButton::clicked, this, [this, forRequest] {
        // The action captures its own copy of the callback rather than `this`, so it does not
        // depend on the sheet once that is dismissed.
        closeThen([onCancel = m_onCancel, forRequest] {
            if (forRequest)
                WaitingRequests::shared().cancelAll();
            if (onCancel)
                onCancel();
        });
    });
    // The condition is tested again at the click, so the deletion rests on the tick and the phrase
    // themselves and not only on the button's enabled state.
    connect(m_shredButton, &QPushButton::clicked, this, [this] {
        if (isConfirmEnabled())
            closeThen(m_onConfirm);
    });
    // Lets Return in the phrase field press Shred, though only once refresh() has enabled the
    // button.
    setDefaultButton(m_shredButton);
    // With the tick still off this locks the field and the shred button, so the sheet starts in
    // the same state that unticking leads back to.
    refresh();
    fitToContent();
}

// The sheet is created without a parent, and SheetHost::present() places it over the host it
// finds. It deletes itself some time after closing, so a caller that keeps the returned pointer
// must not rely on it beyond that.
ShredConfirmationDialog* ShredConfirmationDialog::present(const QStringList& itemNames, Callback onConfirm,
                                                          Callback onCancel) {
    auto* sheet = new ShredConfirmationDialog(itemNames, std::move(onConfirm), std::move(onCancel));
    SheetHost::present(sheet);
    return sheet;
}

// Can be called again as the facts change. When neither the wording nor the visibility would
// change it returns early and spares the sheet a refit; empty text hides the line.
void ShredConfirmationDialog::setRecoveryBackups(const RecoveryBackups& backups) {
    const QString text = recoveryBackupText(backups, int(m_itemNames.size()));
    // isVisible() is false for every child until the sheet itself is shown. isVisibleTo(this)
    // tells whether the label will show with the sheet, so the comparison also works before
    // opening.
    if (text == m_backupsLabel->text() && m_backupsLabel->isVisibleTo(this) == !text.isEmpty())
        return;
    m_backupsLabel->setText(text);
    m_backupsLabel->setVisible(!text.isEmpty());
    if (!isDismissed())
        fitToContent();
}

// Only sizes strictly above longShredBytes show the line, and a later, smaller figure hides it
// again.
void ShredConfirmationDialog::setBytesToShred(qint64 bytes) {
    const bool large = bytes > longShredBytes;
    if (m_durationLabel->isVisibleTo(this) == large)
        return;
    m_durationLabel->setVisible(large);
    if (!isDismissed())
        fitToContent();
}

bool ShredConfirmationDialog::saysItTakesLong() const {
    return m_durationLabel->isVisibleTo(this);
}

// Answers with what the user can read: a hidden line counts as no text.
QString ShredConfirmationDialog::recoveryBackupText() const {
    return m_backupsLabel->isVisibleTo(this) ? m_backupsLabel->text() : QString();
}

namespace {

// “a”, “b” and “c”; beyond three, “a”, “b”, “c” and 4 more.
QString listedNames(const QStringList& names) {
    // Needs at least one name, since the code below takes the first or last entry; syncedPlace()
    // and drivePlace() both deal with an empty list before calling.
    constexpr qsizetype shownAtMost = 3;
    QStringList quoted;
    for (qsizetype i = 0; i < std::min(names.size(), shownAtMost); ++i)
        quoted << VisiblePath::quoted(names.at(i));
    // The remainder is counted from the full list: with four names the text ends in "and 1 more".
    if (names.size() > shownAtMost)
        return quoted.join(QStringLiteral(", ")) + QStringLiteral(" and %1 more").arg(names.size() - shownAtMost);
    if (quoted.size() == 1)
        return quoted.first();
    // The last name is taken off so that commas join only the ones before it: two names give “a”
    // and “b” with no comma.
    const QString last = quoted.takeLast();
    return quoted.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// "in the synced folder as “~/…/<id>.backup”", or for several "in the synced folder “~/…/CobaltWrenBackups” as
// “<id>.backup” and “<id>.backup”"; without the files, "in the synced folder".
QString syncedPlace(const QStringList& files) {
    if (files.isEmpty())
        return QStringLiteral("in the synced folder");
    if (files.size() == 1)
        return QStringLiteral("in the synced folder as ") + VisiblePath::quoted(files.first());
    QStringList names;
    // The folder is named once, so each file is cut to what follows its last slash:
    // "~/S/B/x.backup" gives "x.backup" here and "~/S/B" below. The folder comes from the first
    // file alone, so the wording holds only when all the files share it.
    for (const QString& file : files)
        names << file.section(QLatin1Char('/'), -1);
    return QStringLiteral("in the synced folder ") +
           VisiblePath::quoted(files.first().section(QLatin1Char('/'), 0, -2)) + QStringLiteral(" as ") +
           listedNames(names);
}

// Unlike syncedPlace(), this lists the entries as they are given, with no folder split off.
QString drivePlace(const QStringList& names) {
    if (names.isEmpty())
        return QStringLiteral("on Google Drive");
    return QStringLiteral("on Google Drive as ") + listedNames(names);
}

} // namespace

// Returns empty text, which hides the line, when no item has a backup or no place is known to hold
// one. Both places are joined with "and" when both apply.
QString ShredConfirmationDialog::recoveryBackupText(const RecoveryBackups& backups, int targets) {
    if (backups.items <= 0 || (!backups.inSyncedFolder && !backups.onGoogleDrive))
        return {};
    QString places;
    if (backups.inSyncedFolder && backups.onGoogleDrive)
        places = syncedPlace(backups.syncedFiles) + QStringLiteral(" and ") + drivePlace(backups.driveFiles);
    else if (backups.inSyncedFolder)
        places = syncedPlace(backups.syncedFiles);
    else
        places = drivePlace(backups.driveFiles);
    // The count is capped at the number of targets, so five backed-up items against three targets
    // reads "3 of these items" and never more than the sheet lists.
    const QString which = targets <= 1 ? QStringLiteral("this item")
                                       : QStringLiteral("%1 of these items").arg(std::min(backups.items, targets));
    // One item in one place is one backup; anything more is several.
    const bool several = (backups.items > 1 && targets > 1) || (backups.inSyncedFolder && backups.onGoogleDrive);
    // Two backed-up items out of three give "Recovery backups of 2 of these items are kept"; one
    // out of three in a single place gives "A recovery backup of 1 of these items is kept". Both
    // values go into one arg() call because it substitutes in a single pass: with chained calls, a
    // "%1" or "%2" in a file name could be taken for a placeholder.
    if (several)
        return QStringLiteral("Recovery backups of %1 are kept %2; delete them there to remove every copy.")
            .arg(which, places);
    return QStringLiteral("A recovery backup of %1 is kept %2; delete it there to remove every copy.")
        .arg(which, places);
}

// The typed text is lowered before the comparison, so case does not matter and confirmationPhrase
// itself has to be lower case. "  SHRED Permanently " is compared as "shred permanently".
bool ShredConfirmationDialog::phraseMatches(const QString& text) {
    // Only the ends are trimmed: nothing inside the phrase is normalised.
    return text.toLower().trimmed() == confirmationPhrase;
}

QString ShredConfirmationDialog::confirmationText() const {
    return m_field->text();
}

// Both conditions are read afresh on each call, so removing the tick or editing the phrase
// withdraws the permission at once.
bool ShredConfirmationDialog::isConfirmEnabled() const {
    return m_hasReadWarning && phraseMatches(m_field->text());
}

// The one place that turns the tick and the phrase into what the sheet shows. It runs on each
// toggle, on each change of the text and once at construction, and it sets every state outright,
// so repeated calls do no harm.
void ShredConfirmationDialog::refresh() {
    m_tickSymbol->setSymbol(m_hasReadWarning ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"),
                            m_hasReadWarning ? Colors::primary() : Colors::textSecondary());
    // Disabling the field keeps its text: ticking again after an untick enables the shred button
    // straight away if the phrase was already typed.
    m_field->setEnabled(m_hasReadWarning);
    m_fieldBox->setFill(m_hasReadWarning ? Colors::bgBody() : withOpacity(Colors::bgBody(), 0.5));
    m_shredButton->setEnabled(isConfirmEnabled());
}
