#include "ui/dialogs/DialogParts.h"

#include "ui/design/AccessibleRole.h"
#include "ui/design/ButtonStyles.h"
#include "ui/design/Colors.h"
#include "ui/design/DesignSystem.h"
#include "ui/design/FocusRing.h"
#include "ui/design/Icons.h"
#include "ui/design/PathElision.h"
#include "ui/design/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>

namespace DialogParts {

QFont font(qreal size, QFont::Weight weight) {
    return Typography::scaledFont(size, weight);
}

namespace {

// A wrapping label whose preferred width is its text on one line, as a sheet would like to show it; the sheet
// then wraps it within its maximum width. A word longer than a line (a long file name) breaks anywhere rather than
// being cut off, so the label never asks for more width than the sheet has. A shown path adds at most `pathLines`
// lines: beyond that its middle is elided and the whole path is the tooltip.
class WrappingLabel : public QLabel {
public:
    static constexpr int pathLines = 8;

    using QLabel::QLabel;

    QSize sizeHint() const override {
        if (!wordWrap())
            return QLabel::sizeHint();
        int lineWidth = 0;
        const QStringList lines = text().split(QLatin1Char('\n'));
        for (const QString& line : lines)
            lineWidth = std::max(lineWidth, fontMetrics().horizontalAdvance(line));
        const int width = lineWidth + horizontalChrome() + 1;
        return {width, heightForWidth(width)};
    }

    QSize minimumSizeHint() const override {
        if (!wordWrap())
            return QLabel::minimumSizeHint();
        // Any width will do: the text breaks where it must, and the layout asks for the height of the width it gives.
        const QSize preferred = sizeHint();
        return {std::min(preferred.width(), fontMetrics().averageCharWidth() * 8 + horizontalChrome()),
                preferred.height()};
    }

    int heightForWidth(int width) const override {
        if (!wordWrap())
            return QLabel::heightForWidth(width);
        QTextLayout layout;
        const qreal height = layOut(layout, width - horizontalChrome());
        const QMargins margins = contentsMargins();
        return int(std::ceil(height)) + margins.top() + margins.bottom() + 2 * margin();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (!wordWrap()) {
            QLabel::paintEvent(event);
            return;
        }
        refreshPathToolTip();
        const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
        QTextLayout layout;
        const qreal height = layOut(layout, area.width());
        qreal top = area.top();
        if (alignment() & Qt::AlignBottom)
            top = area.bottom() + 1 - height;
        else if (alignment() & Qt::AlignVCenter)
            top = area.top() + (area.height() - height) / 2;
        QPainter painter(this);
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
        layout.draw(&painter, QPointF(area.left(), top));
    }

    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        refreshPathToolTip();
    }

private:
    bool m_pathToolTip = false;

public:
    // A screen reader reads a path without its isolation marks.
    void refreshSpokenName() {
        if (PathElision::holdsPath(text())) {
            const QString spoken = PathElision::spoken(text());
            if (accessibleName() != spoken)
                setAccessibleName(spoken);
            m_spokenName = true;
        } else if (m_spokenName) {
            setAccessibleName(QString());
            m_spokenName = false;
        }
    }

private:
    bool m_spokenName = false;

    // The whole paths are the tooltip while any is elided (the text may change without a resize: painting checks too).
    void refreshPathToolTip() {
        refreshSpokenName();
        const bool elided =
            wordWrap() && PathElision::holdsPath(text()) && shownAt(contentsRect().width() - 2 * margin()) != text();
        if (elided)
            setToolTip(PathElision::tooltip(text()));
        else if (m_pathToolTip)
            setToolTip(QString());
        m_pathToolTip = elided;
    }

    // The text as drawn in lines of `width`. Breaking a path at its spaces wastes room: the path starts with the
    // width of `pathLines` lines and shrinks a line at a time until the label keeps within its lines.
    QString shownAt(qreal width) const {
        if (!PathElision::holdsPath(text()))
            return text();
        const QFontMetricsF metrics(font());
        const qreal lineWidth = std::max<qreal>(1, width);
        QTextLayout layout;
        const auto lineCount = [&](const QString& shown) {
            layOutText(layout, shown, lineWidth);
            return layout.lineCount();
        };
        const int most = lineCount(PathElision::elidedPaths(text(), metrics, 0)) + pathLines;
        for (int lines = pathLines;; --lines) {
            const QString shown = PathElision::elidedPaths(text(), metrics, lineWidth * lines);
            if (lines <= 1 || lineCount(shown) <= most)
                return shown;
        }
    }

    int horizontalChrome() const {
        const QMargins margins = contentsMargins();
        return margins.left() + margins.right() + 2 * margin();
    }

    // Lays the text out in lines of `width`; returns the height of all lines.
    qreal layOut(QTextLayout& layout, qreal width) const { return layOutText(layout, shownAt(width), width); }

    qreal layOutText(QTextLayout& layout, QString shown, qreal width) const {
        shown.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator));
        layout.setText(shown);
        layout.setFont(font());
        QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        const qreal lineWidth = std::max<qreal>(1, width);
        qreal height = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(lineWidth);
            line.setPosition(QPointF(0, height));
            height += line.height();
        }
        layout.endLayout();
        return height;
    }
};

} // namespace

QLabel* label(const QString& text, qreal size, QFont::Weight weight, const QColor& color, bool centred,
              const QString& objectName) {
    auto* result = new WrappingLabel(text);
    result->setObjectName(objectName);
    result->setFont(font(size, weight));
    result->setTextFormat(Qt::PlainText);
    foregroundColor(result, color);
    if (centred) {
        result->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        result->setWordWrap(true);
    }
    // A path wraps within the sheet rather than widening it.
    if (PathElision::holdsPath(text))
        result->setWordWrap(true);
    result->refreshSpokenName();
    return result;
}

namespace {

// QPushButton sizes an empty label as if it read "XXXX"; a filled button without a label is only its padding.
class FilledButton : public QPushButton {
public:
    using QPushButton::QPushButton;

    QSize sizeHint() const override {
        if (!text().isEmpty() || !icon().isNull())
            return QPushButton::sizeHint();
        QStyleOptionButton option;
        initStyleOption(&option);
        return style()->sizeFromContents(QStyle::CT_PushButton, &option, QSize(0, fontMetrics().height()), this);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
};

} // namespace

QPushButton* filledButton(const QString& text, const QColor& fill, const QString& objectName) {
    auto* button = new FilledButton(text);
    button->setObjectName(objectName);
    button->setFont(font(controlTextSize));
    // Only keys a sheet names may press a button; QDialog would otherwise press one on Return.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    buttonStyle(button, PrimaryFilledButtonStyle{fill, std::nullopt, DesignSystem::CornerRadius::medium, 0.06});
    return button;
}

void setButtonFill(QPushButton* button, const QColor& fill) {
    buttonStyle(button, PrimaryFilledButtonStyle{fill, std::nullopt, DesignSystem::CornerRadius::medium, 0.06});
}

QPushButton* cancelAllButton() {
    return filledButton(QStringLiteral("Cancel All"), Colors::bgBody(), QStringLiteral("cancelAllButton"));
}

QHBoxLayout* buttonRow(QWidget* secondary, QWidget* main) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(Spacing::md));
    if (secondary)
        row->addWidget(secondary, 0, Qt::AlignVCenter);
    row->addStretch(1);
    if (main)
        row->addWidget(main, 0, Qt::AlignVCenter);
    return row;
}

Header header(const QString& symbolName, const QColor& symbolColor, const QString& title, const QString& message) {
    Header result{};
    result.widget = new QWidget;
    result.widget->setObjectName(QStringLiteral("header"));
    auto* column = new QVBoxLayout(result.widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(Spacing::md));
    result.icon = new SymbolView(symbolName, 32, symbolColor);
    result.icon->setObjectName(QStringLiteral("iconView"));
    column->addWidget(result.icon, 0, Qt::AlignHCenter);
    result.title = label(title, 18, QFont::DemiBold, Colors::textPrimary(), true, QStringLiteral("titleLabel"));
    column->addWidget(result.title);
    result.message = label(message, 14, QFont::Normal, Colors::textSecondary(), true, QStringLiteral("messageLabel"));
    column->addWidget(result.message);
    return result;
}

} // namespace DialogParts

SymbolView::SymbolView(const QString& symbolName, qreal size, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , m_symbolName(symbolName)
    , m_size(size)
    , m_color(color) {
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setSymbol(const QString& symbolName, const QColor& color) {
    if (m_symbolName == symbolName && m_color == color)
        return;
    m_symbolName = symbolName;
    m_color = color;
    update();
}

QSize SymbolView::sizeHint() const {
    const int side = int(std::ceil(m_size));
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Icons::paint(painter, QRectF(rect()), m_symbolName, m_color);
}

PlainButton::PlainButton(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : QAbstractButton(parent)
    , m_color(color) {
    setText(text);
    setFont(font);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
}

PlainButton::PlainButton(const QString& symbolName, qreal symbolSize, const QColor& color, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbolName(symbolName)
    , m_symbolSize(symbolSize)
    , m_color(color) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
}

void PlainButton::setSymbolName(const QString& symbolName) {
    if (m_symbolName == symbolName)
        return;
    m_symbolName = symbolName;
    update();
}

namespace {

// Room around a plain button's content for the focus ring, when the keyboard can reach the button (set the focus
// policy before the button is laid out).
int ringRoom(const QWidget* button) {
    return (button->focusPolicy() & Qt::TabFocus) ? int(FocusRing::lineWidth) + 2 : 0;
}

} // namespace

QSize PlainButton::sizeHint() const {
    const int room = 2 * ringRoom(this);
    if (!m_symbolName.isEmpty()) {
        const int side = int(std::ceil(m_symbolSize));
        return {side + room, side + room};
    }
    const QSize textSize = fontMetrics().size(Qt::TextSingleLine, text());
    return {textSize.width() + 2 + room, textSize.height() + room};
}

void PlainButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = isEnabled() ? m_color : withOpacity(m_color, 0.4);
    const int room = ringRoom(this);
    const QRect content = rect().adjusted(room, room, -room, -room);
    if (!m_symbolName.isEmpty()) {
        const qreal side = std::min<qreal>(m_symbolSize, std::min(content.width(), content.height()));
        const QRectF square(content.left() + (content.width() - side) / 2,
                            content.top() + (content.height() - side) / 2, side, side);
        Icons::paint(painter, square, m_symbolName, color);
    } else {
        painter.setPen(color);
        painter.setFont(font());
        painter.drawText(content, Qt::AlignCenter | Qt::TextSingleLine, text());
    }
    if (hasFocus())
        FocusRing::paint(painter, QRectF(rect()), DesignSystem::CornerRadius::small);
}

ChoiceRow::ChoiceRow(const QString& symbolName, const QString& title, const QString& description, QWidget* parent)
    : QAbstractButton(parent) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    // As tall as the wrapped description needs at the row's width: a fixed height (the size hint's, worked out for
    // some other width) would cut a longer description at both ends.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Tab and Space choose by keyboard: the ring shows which row Space would pick.
    setFocusPolicy(Qt::TabFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(int(Spacing::md));
    m_symbol = new SymbolView(symbolName, 16, Colors::primary());
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = DialogParts::label(title, 14, QFont::Medium, Colors::textPrimary(), false, QStringLiteral("rowTitle"));
    m_description = DialogParts::label(description, 12, QFont::Normal, Colors::textSecondary(), false,
                                       QStringLiteral("rowDescription"));
    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (QLabel* text : {m_title, m_description}) {
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(text);
    }
    row->addLayout(texts, 1);
    setAccessibleName(PathElision::spoken(title));
    setAccessibleDescription(PathElision::spoken(description));
}

QString ChoiceRow::title() const {
    return m_title->text();
}

QString ChoiceRow::description() const {
    return m_description->text();
}

void ChoiceRow::setDescription(const QString& description) {
    m_description->setText(description);
    setAccessibleDescription(PathElision::spoken(description));
}

QString ChoiceRow::symbolName() const {
    return m_symbol->symbolName();
}

void ChoiceRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(shape, DesignSystem::CornerRadius::medium, DesignSystem::CornerRadius::medium);
    painter.fillPath(path, Colors::bgBody());
    painter.setPen(QPen(Colors::border(), 1));
    painter.drawPath(path);
    if (hasFocus())
        FocusRing::paint(painter, QRectF(rect()), DesignSystem::CornerRadius::medium);
}

PasswordEntry::PasswordEntry(const QString& label, qreal labelSize, const QString& placeholder,
                             const QString& namePrefix, QWidget* parent)
    : QWidget(parent)
    , m_strokeColor(Colors::border()) {
    setObjectName(namePrefix + QStringLiteral("Entry"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(Spacing::sm));

    auto* labelRow = new QHBoxLayout;
    labelRow->setContentsMargins(0, 0, 0, 0);
    m_label = DialogParts::label(label, labelSize, QFont::Medium, Colors::textPrimary(), false,
                                 namePrefix + QStringLiteral("Label"));
    labelRow->addWidget(m_label, 0, Qt::AlignVCenter);
    labelRow->addStretch(1);
    m_showButton = new PlainButton(QStringLiteral("Show"), DialogParts::font(11, QFont::Medium), Colors::primary());
    m_showButton->setObjectName(namePrefix + QStringLiteral("ShowButton"));
    // The same switch as the eye, which is the one Tab reaches and the one control a screen reader meets (it carries
    // the name): this one is for the pointer only.
    m_showButton->setFocusPolicy(Qt::NoFocus);
    AccessibleRole::hide(m_showButton);
    labelRow->addWidget(m_showButton, 0, Qt::AlignVCenter);
    column->addLayout(labelRow);

    m_box = new RoundedSurface;
    m_box->setObjectName(namePrefix + QStringLiteral("Box"));
    m_box->setFill(Colors::bgBody());
    m_box->setCornerRadius(DesignSystem::CornerRadius::medium);
    m_box->setStroke(m_strokeColor, 1);
    auto* boxRow = new QHBoxLayout(m_box);
    boxRow->setContentsMargins(12, 12, 12, 12);
    boxRow->setSpacing(int(Spacing::sm));
    m_field = new QLineEdit;
    m_field->setObjectName(namePrefix + QStringLiteral("Field"));
    m_field->setAccessibleName(label);
    m_field->setPlaceholderText(placeholder);
    m_field->setFrame(false);
    m_field->setFont(DialogParts::font(DialogParts::controlTextSize));
    m_field->setEchoMode(QLineEdit::Password);
    // Typed secrets never reach an input method's learning or the clipboard history.
    m_field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    m_field->setContextMenuPolicy(Qt::NoContextMenu);
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::Base, StandardColors::clear());
    palette.setColor(QPalette::Text, Colors::textPrimary());
    palette.setColor(QPalette::PlaceholderText, Colors::textSecondary());
    palette.setColor(QPalette::Highlight, Colors::selection());
    palette.setColor(QPalette::HighlightedText, Colors::textPrimary());
    m_field->setPalette(palette);
    boxRow->addWidget(m_field, 1, Qt::AlignVCenter);
    m_box->showFocusRingOf(m_field);
    m_eyeButton = new PlainButton(QStringLiteral("eye.fill"), 12, Colors::textSecondary());
    m_eyeButton->setObjectName(namePrefix + QStringLiteral("EyeButton"));
    // The eye is the keyboard's toggle: Tab reaches it after the field (while it shows), Space switches it.
    m_eyeButton->setFocusPolicy(Qt::TabFocus);
    boxRow->addWidget(m_eyeButton, 0, Qt::AlignVCenter);
    column->addWidget(m_box);

    const auto toggle = [this] { setShowPassword(!m_showPassword); };
    connect(m_showButton, &QAbstractButton::clicked, this, toggle);
    connect(m_eyeButton, &QAbstractButton::clicked, this, toggle);
    connect(m_field, &QLineEdit::textChanged, this, [this] {
        refresh();
        emit textChanged();
    });
    refresh();
}

QString PasswordEntry::text() const {
    return m_field->text();
}

void PasswordEntry::setShowPassword(bool value) {
    if (m_showPassword == value)
        return;
    m_showPassword = value;
    refresh();
}

void PasswordEntry::setStrokeColor(const QColor& color) {
    if (m_strokeColor == color)
        return;
    m_strokeColor = color;
    m_box->setStroke(color, 1);
}

void PasswordEntry::clear() {
    m_field->clear();
}

void PasswordEntry::tabFieldsFirst(PasswordEntry* first, PasswordEntry* second) {
    // The chain is first's field, first's eye, second's field, second's eye: the second field moves up to follow the
    // first, and both eyes come after it in their order.
    QWidget::setTabOrder(first->m_field, second->m_field);
}

void PasswordEntry::refresh() {
    const bool hasText = !m_field->text().isEmpty();
    m_field->setEchoMode(m_showPassword ? QLineEdit::Normal : QLineEdit::Password);
    m_showButton->setText(m_showPassword ? QStringLiteral("Hide") : QStringLiteral("Show"));
    m_showButton->setAccessibleName(m_showButton->text());
    m_showButton->updateGeometry();
    m_eyeButton->setSymbolName(m_showPassword ? QStringLiteral("eye.slash.fill") : QStringLiteral("eye.fill"));
    // Named by its field ("Show password", "Show confirm password"): a sheet with two fields has two switches.
    m_eyeButton->setAccessibleName((m_showPassword ? QStringLiteral("Hide ") : QStringLiteral("Show ")) +
                                   m_field->accessibleName().toLower());
    // Hidden but still holding their place, so the rows do not jump while typing.
    for (QWidget* toggle : {static_cast<QWidget*>(m_showButton), static_cast<QWidget*>(m_eyeButton)}) {
        QSizePolicy policy = toggle->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        toggle->setSizePolicy(policy);
        toggle->setVisible(hasText);
    }
}
