/*
 * Builds the two-row filter header and keeps it in step with values that live elsewhere, behind
 * five bindings. An edit made here is written to its binding first and refresh() follows; it reads
 * the bindings back and derives from them what is visible. The two facts from the dashboard come
 * in through setFacts() and end in the same refresh(), so visibility is decided in one place.
 * Nothing here watches the bindings: after a change made elsewhere the host has to call refresh()
 * itself.
 */
#include "ui/dashboard/SearchFilterBar.h"

#include "ui/design/Colors.h"
#include "ui/design/DesignSystem.h"
#include "ui/design/Typography.h"
#include "ui/dialogs/DialogParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The label comes back without a parent; the layout it is added to gives it one. The colour goes
// into the WindowText role because that is what a QLabel draws plain text with.
QLabel* text(const QString& value, qreal size, QFont::Weight weight, const QColor& color, const QString& objectName) {
    auto* label = new QLabel(value);
    label->setObjectName(objectName);
    label->setFont(Typography::scaledFont(size, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// A filter's label and its picker side by side.
template <typename T>
QWidget* control(const QString& title, const QColor& titleColor, Binding<T> binding, const QString& objectName,
                 std::function<void()> changed, QList<PopPicker*>& pickers) {
    // `objectName` is a stem: "status" names the parts "statusControl", "statusLabel" and
    // "statusPicker".
    auto* widget = new QWidget;
    widget->setObjectName(objectName + QStringLiteral("Control"));
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* label = text(title, 14, QFont::Medium, titleColor, objectName + QStringLiteral("Label"));
    layout->addWidget(label);
    // The picker gets a wrapped binding: reads pass straight through, while a write stores the
    // value first and then runs `changed`, so the refresh already sees the new value. The captures
    // are copies because the closure outlives this call.
    Binding<T> notifying{binding.get, [binding, changed](const T& value) {
                             binding.set(value);
                             changed();
                         }};
    // Wide enough for the longest option ("Fingerprint") to show whole.
    auto* picker = PopPicker::create(notifying, FilterOptions::allCases<T>(), 112);
    picker->setObjectName(objectName + QStringLiteral("Picker"));
    // Screen readers name the picker by what it chooses.
    picker->setAccessibleName(title);
    label->setBuddy(picker);
    // `pickers` is the bar's own list, which refresh() walks to repaint them.
    pickers << picker;
    layout->addWidget(picker);
    return widget;
}

} // namespace

// The widget pointers hold no value until their lines below have run, and refresh() uses nearly
// all of them, so it has to stay the last step. A new part that refresh() touches must be created
// before that call.
SearchFilterBar::SearchFilterBar(Binding<QString> searchText, Binding<StatusFilter> statusFilter,
                                 Binding<AuthFilter> authFilter, Binding<TypeFilter> typeFilter,
                                 Binding<SortOption> sortOption, QWidget* parent)
    : QWidget(parent)
    , m_searchText(std::move(searchText))
    , m_statusFilter(std::move(statusFilter))
    , m_authFilter(std::move(authFilter))
    , m_typeFilter(std::move(typeFilter))
    , m_sortOption(std::move(sortOption)) {
    setObjectName(QStringLiteral("searchFilterBar"));
    // Without this a child widget leaves its Window colour undrawn and the parent shows through.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Colors::bgBody());
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(12);

    // Row 1: the search field (with 8 of room above and below: the list needs the height), Clear and the badge.
    auto* first = new QHBoxLayout;
    first->setSpacing(12);
    auto* field = new RoundedSurface;
    field->setObjectName(QStringLiteral("searchFieldBox"));
    field->setFill(Colors::bgPanel());
    field->setCornerRadius(8);
    field->setStroke(withOpacity(StandardColors::white(), 0.1), 1);
    field->setFixedHeight(36);
    field->setAccessibleName(QStringLiteral("Search items"));
    auto* fieldLayout = new QHBoxLayout(field);
    fieldLayout->setContentsMargins(12, 0, 12, 0);
    m_searchField = new QLineEdit;
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setAccessibleName(QStringLiteral("Search items"));
    m_searchField->setPlaceholderText(QStringLiteral("Search items…"));
    m_searchField->setFrame(false);
    m_searchField->setFont(Typography::scaledFont(14));
    QPalette fieldPalette = m_searchField->palette();
    // A transparent base lets the rounded box behind show; an opaque one would paint a
    // square-cornered patch over its fill.
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    fieldPalette.setColor(QPalette::Text, Colors::textSecondary());
    fieldPalette.setColor(QPalette::PlaceholderText, Colors::textSecondary());
    fieldPalette.setColor(QPalette::Highlight, withOpacity(Colors::textSecondary(), 0.4));
    m_searchField->setPalette(fieldPalette);
    fieldLayout->addWidget(m_searchField);
    field->showFocusRingOf(m_searchField);
    auto* fieldFrame = new QVBoxLayout;
    // 8 above, the field's 36 and 8 below make this part 52 high.
    fieldFrame->setContentsMargins(0, 8, 0, 8);
    fieldFrame->addWidget(field);
    // The stretch gives the field the spare width, so it grows into the room of "Clear" and the
    // badge while they are hidden.
    first->addLayout(fieldFrame, 1);

    // refresh() hides this frame rather than the button, so the margins around the button go with
    // it.
    m_clearButtonFrame = new QWidget;
    auto* clearLayout = new QHBoxLayout(m_clearButtonFrame);
    clearLayout->setContentsMargins(8, 3, 8, 3);
    m_clearButton = new QPushButton(QStringLiteral("Clear"));
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    m_clearButton->setAccessibleName(QStringLiteral("Clear all filters"));
    m_clearButton->setFont(Typography::scaledFont(13, QFont::Medium));
    // In a dialog an auto-default button can be pressed by Enter typed in another field; here that
    // would wipe the filters.
    m_clearButton->setAutoDefault(false);
    buttonStyle(m_clearButton, BodyFilledButtonStyle{Colors::bgPanel(), 8, 0.06});
    clearLayout->addWidget(m_clearButton);
    first->addWidget(m_clearButtonFrame);

    auto* badge = new RoundedSurface;
    badge->setObjectName(QStringLiteral("noResultsBadge"));
    badge->setFill(withOpacity(Colors::textSecondary(), 0.1));
    badge->setStroke(withOpacity(Colors::textSecondary(), 0.2), 1);
    badge->setCornerRadius(4);
    badge->setAccessibleName(QStringLiteral("No results"));
    auto* badgeLayout = new QHBoxLayout(badge);
    badgeLayout->setContentsMargins(8, 4, 8, 4);
    badgeLayout->setSpacing(4);
    badgeLayout->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 10, Colors::textSecondary()));
    badgeLayout->addWidget(text(QStringLiteral("No results"), 11, QFont::Medium, Colors::textSecondary(),
                                QStringLiteral("noResultsLabel")));
    // One line of text high, centred in the row: the badge never takes the row's height.
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_noResultsBadge = badge;
    first->addWidget(m_noResultsBadge, 0, Qt::AlignVCenter);
    column->addLayout(first);

    // Row 2: the filters at the leading edge, the sort order at the trailing edge.
    const auto changed = [this] { refresh(); };
    // A widget rather than a bare layout, so that the row can be hidden in one step and still be
    // asked for its width by minimumSizeHint().
    m_filterRow = new QWidget;
    m_filterRow->setObjectName(QStringLiteral("filterRow"));
    auto* second = new QHBoxLayout(m_filterRow);
    second->setContentsMargins(0, 0, 0, 0);
    second->setSpacing(16);
    second->addWidget(control(QStringLiteral("Status"), StandardColors::white(), m_statusFilter,
                              QStringLiteral("status"), changed, m_pickers));
    second->addWidget(control(QStringLiteral("Auth"), StandardColors::white(), m_authFilter, QStringLiteral("auth"),
                              changed, m_pickers));
    second->addWidget(control(QStringLiteral("Type"), StandardColors::white(), m_typeFilter, QStringLiteral("type"),
                              changed, m_pickers));
    second->addStretch(1);
    second->addWidget(control(QStringLiteral("Sort by"), Colors::textSecondary(), m_sortOption, QStringLiteral("sort"),
                              changed, m_pickers));
    column->addWidget(m_filterRow);
    m_hint = text(QStringLiteral("Filters will appear once you add items."), 12, QFont::Normal,
                  withOpacity(Colors::textSecondary(), 0.7), QStringLiteral("filtersHint"));
    column->addWidget(m_hint);

    // textEdited fires for the user's edits but not for setText(), so the text that refresh() puts
    // in the field is not written back to the binding.
    connect(m_searchField, &QLineEdit::textEdited, this, [this](const QString& value) {
        m_searchText.set(value);
        refresh();
    });
    connect(m_clearButton, &QPushButton::clicked, this, &SearchFilterBar::clear);
    auto* find = new QShortcut(QKeySequence::Find, this);
    // Window scope makes the shortcut work wherever the focus is in this window, not just inside
    // the bar.
    find->setContext(Qt::WindowShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        // Selecting the old search lets the next typed character replace it.
        m_searchField->setFocus(Qt::ShortcutFocusReason);
        m_searchField->selectAll();
    });
    // Both facts are still false here, so the bar starts with the hint in place of the filters
    // until setFacts() says otherwise.
    refresh();
}

QSize SearchFilterBar::minimumSizeHint() const {
    // The pickers' row counts while the hint stands in for it: a window sized before the first item was added keeps
    // room for every picker whole when they appear.
    QSize size = QWidget::minimumSizeHint();
    // The row's own minimum leaves out the column's margins, so they are added: a row that needs
    // 700 asks for 700 + 24 + 24 = 748. The larger width wins, so a wider first row still counts.
    const QMargins margins = layout()->contentsMargins();
    size.setWidth(std::max(size.width(), m_filterRow->minimumSizeHint().width() + margins.left() + margins.right()));
    return size;
}

// Both facts are stored before the single refresh, so the badge and the filter row are not drawn
// from one new fact and one old one.
void SearchFilterBar::setFacts(bool showFilters, bool hasNoResults) {
    m_showFilters = showFilters;
    m_hasNoResults = hasNoResults;
    refresh();
}

// The search text is not trimmed, so a single space already counts as a filter. The sort order is
// left out because it hides no items.
bool SearchFilterBar::hasActiveFilters() const {
    return !m_searchText.get().isEmpty() || m_statusFilter.get() != StatusFilter::all ||
           m_authFilter.get() != AuthFilter::all || m_typeFilter.get() != TypeFilter::all;
}

// Reads the bindings and writes none of them, so it can follow any change without setting off
// another.
void SearchFilterBar::refresh() {
    const QString search = m_searchText.get();
    // Each keystroke comes through here, and setText() would move the cursor to the end and drop
    // the undo history. When the binding already holds what was typed, the field is left alone.
    if (m_searchField->text() != search)
        m_searchField->setText(search);
    const bool active = hasActiveFilters();
    m_clearButtonFrame->setVisible(active);
    // An empty result counts as "No results" just while a filter is active; without one there is
    // nothing for "Clear" to undo.
    m_noResultsBadge->setVisible(active && m_hasNoResults);
    m_filterRow->setVisible(m_showFilters);
    m_hint->setVisible(!m_showFilters);
    // Each picker has its own binding to read, so it is asked to repaint rather than handed a
    // value.
    for (PopPicker* picker : m_pickers)
        picker->update();
}

// Writes to the bar's own bindings, not the notifying ones the pickers hold, so one refresh at the
// end covers the four writes. The host's setters run one after another: while the first runs, the
// three filters still have their old values.
void SearchFilterBar::clear() {
    m_searchText.set(QString());
    m_statusFilter.set(StatusFilter::all);
    m_authFilter.set(AuthFilter::all);
    m_typeFilter.set(TypeFilter::all);
    refresh();
}
