// Shows every design token, button style, badge, indicator and the pop-up picker in one window, for checking
// the look by eye. `design_gallery --screenshot FILE` saves the screen (with the picker's menu open) and exits.
#include "ui/design/ButtonStyles.h"
#include "ui/design/Colors.h"
#include "ui/design/DesignSystem.h"
#include "ui/design/ElidedLabel.h"
#include "ui/design/Icons.h"
#include "ui/design/PopPicker.h"
#include "ui/design/StatusViews.h"
#include "ui/design/Typography.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Sample choices for the first picker in main, which binds to an enum where the second one binds
// to a string.
enum class SortOrder { name, date, size, type };

// The switch has no default, so the compiler can warn when an enumerator is added without a text.
QString rawValue(SortOrder order) {
    switch (order) {
    case SortOrder::name:
        return QStringLiteral("Name");
    case SortOrder::date:
        return QStringLiteral("Date Added");
    case SortOrder::size:
        return QStringLiteral("Size");
    case SortOrder::type:
        return QStringLiteral("Type");
    }
    // Reached only by a value outside the enumerators; the result is then a null string.
    return {};
}

// Base of heading() and caption(). The label has no parent, so the caller must put it into a
// layout, which hands it to the widget that owns that layout.
QLabel* label(const QString& text, const QFont& font, const QColor& color) {
    auto* l = new QLabel(text);
    l->setFont(font);
    foregroundColor(l, color);
    return l;
}

QLabel* heading(const QString& text) {
    return label(text, Typography::sectionHeader(), Colors::textPrimary());
}

QLabel* caption(const QString& text) {
    return label(text, Typography::captionText(), Colors::textSecondary());
}

// A painted sample: a colour, a gradient, a radius or a shadow.
class Swatch : public QWidget {
public:
    // The callback is kept for the life of the widget and runs long after the builder function has
    // returned, so it must hold copies of what it paints with, not references to locals. The fixed
    // size stops layouts from stretching the sample.
    Swatch(std::function<void(QPainter&, const QRectF&)> paint, QSize size)
        : m_paint(std::move(paint)) {
        setFixedSize(size);
    }

protected:
    // Each repaint starts with a fresh painter, so a pen or brush set by the callback does not
    // carry over to the next one. The rectangle is in the widget's own coordinates and starts at
    // 0, 0.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        m_paint(painter, QRectF(rect()));
    }

private:
    std::function<void(QPainter&, const QRectF&)> m_paint;
};

// Stacks a painted sample above its name. The colour is captured by value because painting happens
// after this function has returned.
QWidget* colourSwatch(const QString& name, const QColor& color) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(new Swatch(
        [color](QPainter& p, const QRectF& r) {
            // A checker under the colour shows its opacity.
            p.fillRect(r, QColor(60, 60, 60));
            // Squares of 6 pixels, with every other row shifted by one square. At y = 0 the first
            // square is at x = 0; at y = 6, (6 / 6) % 2 * 6 gives x = 6. The step of 12 leaves the
            // darker fill showing between squares. With a height of 28 the fifth row starts at 24
            // and is cut off by the widget's edge.
            for (int y = 0; y < int(r.height()); y += 6)
                for (int x = (y / 6) % 2 * 6; x < int(r.width()); x += 12)
                    p.fillRect(QRectF(x, y, 6, 6), QColor(110, 110, 110));
            p.setPen(QPen(Colors::borderSubtle(), 1));
            p.setBrush(color);
            // A pen 1 pixel wide is centred on the outline, so the inset of half a pixel puts the
            // border exactly on the outermost pixels instead of half outside the widget.
            p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        },
        QSize(92, 28)));
    layout->addWidget(caption(name));
    return box;
}

// Lays the widgets out from left to right and takes them over as children. The stretch at the end
// absorbs spare width, so they stay packed to the left, and the vertical centring lets each keep
// its own height.
QWidget* row(const QList<QWidget*>& widgets, int spacing = 12) {
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* w : widgets)
        layout->addWidget(w, 0, Qt::AlignVCenter);
    layout->addStretch();
    return box;
}

// Shows the colour tokens in a grid with the gradients in a row below. A new token needs only a
// new entry in the list, since its place follows from its index.
QWidget* colours() {
    const QList<QPair<QString, QColor>> tokens = {
        {"primary", Colors::primary()},
        {"primaryAccent", Colors::primaryAccent()},
        {"bgBody", Colors::bgBody()},
        {"bgPanel", Colors::bgPanel()},
        {"textPrimary", Colors::textPrimary()},
        {"textSecondary", Colors::textSecondary()},
        {"selection", Colors::selection()},
        {"borderSubtle", Colors::borderSubtle()},
        {"badgeLockedBg", Colors::badgeLockedBg()},
        {"badgeUnlocked", Colors::badgeUnlocked()},
        {"badgeUnlockedBg", Colors::badgeUnlockedBg()},
        {"badgeWarning", Colors::badgeWarning()},
        {"badgeWarningBg", Colors::badgeWarningBg()},
        {"disabled", Colors::disabled()},
        {"background", Colors::background()},
        {"backgroundSecondary", Colors::backgroundSecondary()},
        {"backgroundTertiary", Colors::backgroundTertiary()},
        {"text", Colors::text()},
        {"textTertiary", Colors::textTertiary()},
        {"success", Colors::success()},
        {"warning", Colors::warning()},
        {"error", Colors::error()},
        {"info", Colors::info()},
        {"hover", Colors::hover()},
        {"border", Colors::border()},
        {"modalOverlay", Colors::modalOverlay()},
        {"modalShadow", Colors::modalShadow()},
        {"focusIndicator", Colors::focusIndicator()},
        {"focusRingHC", Colors::focusRingHighContrast()},
        {"borderHC", Colors::borderHighContrast()},
        {"backgroundHC", Colors::backgroundHighContrast()},
    };
    auto* grid = new QWidget;
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(10);
    layout->setVerticalSpacing(8);
    // Ten samples to a row: "disabled", at index 13, lands in row 1, column 3, and the last of the
    // 31 tokens, at index 30, starts row 3.
    for (int i = 0; i < tokens.size(); ++i)
        layout->addWidget(colourSwatch(tokens[i].first, tokens[i].second), i / 10, i % 10);

    QList<QWidget*> gradients;
    for (const auto& [name, gradient] :
         QList<QPair<QString, LinearGradient>>{{"primaryGradient", Colors::primaryGradient()},
                                               {"…Horizontal", Colors::primaryGradientHorizontal()},
                                               {"…Vertical", Colors::primaryGradientVertical()}}) {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(2);
        // A plain copy for the lambda to capture: the list in the loop header is gone once the
        // loop ends, and capturing a structured binding directly is not allowed before C++20.
        const LinearGradient g = gradient;
        v->addWidget(new Swatch(
            [g](QPainter& p, const QRectF& r) {
                p.setPen(Qt::NoPen);
                // The gradient is fitted to the rectangle when painting, so the whole run of
                // colours shows within this sample.
                p.setBrush(g.resolved(r));
                p.drawRoundedRect(r, 8, 8);
            },
            QSize(150, 40)));
        v->addWidget(caption(name));
        gradients << box;
    }
    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(grid);
    v->addWidget(row(gradients));
    return box;
}

// Writes each token's name in the font it stands for, so the lines can be compared directly. The
// last line shows the description style as applied by its helper function.
QWidget* typography() {
    const QList<QPair<QString, QFont>> fonts = {
        {"titleXL", Typography::titleXL()},
        {"title", Typography::title()},
        {"statValue 42", Typography::statValue()},
        {"modalTitle", Typography::modalTitle()},
        {"sectionHeader / settingTitle", Typography::sectionHeader()},
        {"settingLabel", Typography::settingLabel()},
        {"buttonText", Typography::buttonText()},
        {"body", Typography::body()},
        {"settingDescription", Typography::settingDescription()},
        {"statusText", Typography::statusText()},
        {"captionText / caption", Typography::captionText()},
    };
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (const auto& [name, font] : fonts)
        layout->addWidget(label(name, font, Colors::textPrimary()));
    auto* described = new QLabel(QStringLiteral("settingDescriptionStyle() (secondary colour)"));
    layout->addWidget(settingDescriptionStyle(described));
    return box;
}

// Builds two rows: corner radii with spacing bars, then shadows, a card and a border on a light
// panel.
QWidget* shapes() {
    QList<QWidget*> radii;
    // The number in each name is typed by hand, while the shape is drawn from the token. When a
    // token changes, its text has to be changed too.
    for (const auto& [name, radius] :
         QList<QPair<QString, qreal>>{{"small 4", DesignSystem::CornerRadius::small},
                                      {"medium 8", DesignSystem::CornerRadius::medium},
                                      {"large 12", DesignSystem::CornerRadius::large},
                                      {"extraLarge 16", DesignSystem::CornerRadius::extraLarge},
                                      {"modal 18", DesignSystem::CornerRadius::modal}}) {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(2);
        // Copied for the same reason as the gradients above. The samples are 56 pixels wide, so
        // even the modal radius of 18 stays below half the side and its corners keep their true
        // shape.
        const qreal r = radius;
        v->addWidget(new Swatch(
            [r](QPainter& p, const QRectF& rect) {
                p.setPen(Qt::NoPen);
                p.setBrush(Colors::bgPanel());
                p.drawRoundedRect(rect, r, r);
            },
            QSize(56, 56)));
        v->addWidget(caption(name));
        radii << box;
    }

    QList<QWidget*> spacing;
    // As with the radii, the numbers in the texts are typed by hand and must be kept in step with
    // the tokens.
    for (const auto& [name, value] : QList<QPair<QString, qreal>>{{"xs 4", Spacing::xs},
                                                                  {"sm 8", Spacing::sm},
                                                                  {"md 12", Spacing::md},
                                                                  {"lg 16", Spacing::lg},
                                                                  {"xl 24", Spacing::xl},
                                                                  {"xxl 32", Spacing::xxl},
                                                                  {"xxxl 48", Spacing::xxxl}}) {
        auto* box = new QWidget;
        auto* v = new QVBoxLayout(box);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(2);
        // The bar is as wide as the token's value, so "lg 16" draws 16 pixels. The cast drops any
        // fraction, because widget sizes are whole pixels.
        auto* bar =
            new Swatch([](QPainter& p, const QRectF& r) { p.fillRect(r, Colors::primary()); }, QSize(int(value), 12));
        // The caption is usually wider than the bar. Without the alignment a fixed-size bar would
        // be centred in the column rather than start where the caption starts.
        v->addWidget(bar, 0, Qt::AlignLeft);
        v->addWidget(caption(name));
        spacing << box;
    }

    // Shadows show on a light surface, as on the system's light modal background.
    auto* light = new QWidget;
    // A plain child widget does not paint its palette's window colour by itself; without this the
    // light panel would stay invisible.
    light->setAutoFillBackground(true);
    QPalette palette = light->palette();
    palette.setColor(QPalette::Window, QColor(236, 238, 242));
    light->setPalette(palette);
    auto* lightLayout = new QHBoxLayout(light);
    // The margins, and the spacing set next, leave free room around the cards for shadows that
    // reach beyond their edges.
    lightLayout->setContentsMargins(20, 16, 20, 20);
    lightLayout->setSpacing(28);
    for (const auto& [name, token] :
         QList<QPair<QString, DesignSystem::ShadowToken>>{{"Shadow.small", DesignSystem::Shadow::small()},
                                                          {"Shadow.medium", DesignSystem::Shadow::medium()},
                                                          {"Shadow.large", DesignSystem::Shadow::large()},
                                                          {"Shadow.modal", DesignSystem::Shadow::modal()}}) {
        auto* card = new RoundedSurface;
        card->setFill(Qt::white);
        card->setCornerRadius(12);
        card->setFixedSize(112, 50);
        auto* l = new QVBoxLayout(card);
        l->addWidget(label(name, Typography::captionText(), Qt::black), 0, Qt::AlignCenter);
        applyShadow(card, token);
        lightLayout->addWidget(card);
    }
    // The inner margins belong to the label, so the card drawn around it keeps 12 pixels between
    // its edge and the text.
    auto* cardContent = label(QStringLiteral("cardStyle(12, shadow)"), Typography::captionText(), Colors::text());
    cardContent->setContentsMargins(12, 12, 12, 12);
    // The helper's return value goes into the layout, not the label that was passed in.
    lightLayout->addWidget(cardStyle(cardContent, 12, true));
    auto* bordered = label(QStringLiteral("accessibleBorder"), Typography::captionText(), Qt::black);
    bordered->setContentsMargins(12, 12, 12, 12);
    lightLayout->addWidget(accessibleBorder(bordered, true, 8));
    lightLayout->addStretch();

    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    // The empty widget has no size of its own but brings a second gap of 14 pixels, which sets the
    // radii apart from the spacing bars.
    v->addWidget(row(radii + QList<QWidget*>{new QWidget} + spacing, 14));
    v->addWidget(light);
    return box;
}

// The first row picks its look through the style type, the second through a style value.
// buttonStyle() returns a widget for the row, so most buttons are made and styled in one
// expression; those whose state changes afterwards are kept in a variable.
QWidget* buttons() {
    using Type = ButtonStyleModifier::ButtonStyleType;
    QList<QWidget*> modifiers;
    for (const auto& [name, type] : QList<QPair<QString, Type>>{{"Primary", Type::primary},
                                                                {"Secondary", Type::secondary},
                                                                {"Delete", Type::destructive},
                                                                {"Plain", Type::plain}})
        modifiers << buttonStyle(new QPushButton(name), type);

    QList<QWidget*> filled;
    filled << buttonStyle(new QPushButton(QStringLiteral("Protect")), PrimaryFilledButtonStyle{Colors::primary()});
    // Takes a gradient besides the colour; the button before it has the same colour alone, for
    // comparison.
    filled << buttonStyle(new QPushButton(QStringLiteral("Gradient")),
                          PrimaryFilledButtonStyle{Colors::primary(), Colors::primaryGradient()});
    filled << buttonStyle(new QPushButton(QStringLiteral("Cancel")), PrimaryFilledButtonStyle{Colors::bgBody()});
    filled << buttonStyle(new QPushButton(QStringLiteral("Remove")), PrimaryFilledButtonStyle{Colors::error()});
    auto* pressed = new QPushButton(QStringLiteral("Pressed"));
    buttonStyle(pressed, PrimaryFilledButtonStyle{Colors::primary()});
    // Holds the button in its pressed look without a click, so the state can be seen in a still
    // picture.
    pressed->setDown(true);
    filled << pressed;
    filled << buttonStyle(new QPushButton(QStringLiteral("Cleared (clear)")),
                          ClearedButtonStyle{StandardColors::clear()});
    filled << buttonStyle(new QPushButton(QStringLiteral("Cleared")), ClearedButtonStyle{Colors::bgPanel()});
    filled << buttonStyle(new QPushButton(QStringLiteral("CustomFilled")), CustomFilledButtonStyle{Colors::bgPanel()});
    filled << buttonStyle(new QPushButton(QStringLiteral("FilledBtn")), FilledBtnStyle{Colors::bgPanel()});
    auto* withIcon = new QPushButton(Icons::icon(QStringLiteral("lock.fill"), Qt::white), QStringLiteral("Lock"));
    filled << buttonStyle(withIcon, PrimaryFilledButtonStyle{Colors::primary()});
    auto* disabled = new QPushButton(QStringLiteral("Disabled"));
    buttonStyle(disabled, PrimaryFilledButtonStyle{Colors::primary()});
    // Disabled after styling, to show how the filled style looks on a button that cannot be used.
    disabled->setEnabled(false);
    filled << disabled;

    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(row(modifiers));
    v->addWidget(row(filled, 10));
    return box;
}

// Badges form the first row. Below them is a grid with one column per status, so that each kind of
// indicator can be compared across a line.
QWidget* statusViews() {
    using Status = StatusIndicator::StatusType;
    using Size = StatusIndicator::StatusSize;
    QList<QWidget*> badges = {StatusBadge::locked(QStringLiteral("Locked")),
                              StatusBadge::unlocked(QStringLiteral("Unlocked")),
                              StatusBadge::warning(QStringLiteral("Warning")),
                              StatusBadge::error(QStringLiteral("Error")),
                              StatusBadge::info(QStringLiteral("Info")),
                              new StatusBadge(StatusBadge::BadgeStyle::locked, QStringLiteral("No icon"), false)};
    const QList<QPair<Status, QString>> statuses = {{Status::enabled, "Enabled"},
                                                    {Status::disabled, "Disabled"},
                                                    {Status::warning, "Warning"},
                                                    {Status::info, "Info"},
                                                    {Status::error, "Error"}};
    auto* indicators = new QWidget;
    auto* grid = new QGridLayout(indicators);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(24);
    int column = 0;
    for (const auto& [status, text] : statuses) {
        // Starts again at the top for each status. Rows 0 to 2 hold the small, medium and large
        // indicator, row 3 the legacy badge and row 4 the dot.
        int r = 0;
        for (Size size : {Size::small, Size::medium, Size::large})
            grid->addWidget(new StatusIndicator(status, text, true, size), r++, column, Qt::AlignLeft);
        grid->addWidget(new LegacyStatusBadge(status, text, Size::medium), r++, column, Qt::AlignLeft);
        grid->addWidget(new StatusDot(status, 10), r++, column, Qt::AlignLeft);
        ++column;
    }
    // After five statuses the column is 5, so this one stands to the right of the others in row 0.
    // It uses the constructor that takes a bool and two texts; false goes with the "Off" text.
    grid->addWidget(
        new StatusIndicator(false, QStringLiteral("On"), QStringLiteral("Off (no icon)"), false, Size::medium), 0,
        column, Qt::AlignLeft);

    auto* box = new QWidget;
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->addWidget(row(badges, 10));
    v->addWidget(row({indicators}));
    return box;
}

// The names come from the icon set itself, so a symbol added to that list appears here without a
// change.
QWidget* iconsRow() {
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(10);
    const QStringList names = Icons::symbolNames();
    for (int i = 0; i < names.size(); ++i) {
        auto* icon = new QLabel;
        // The pixmap is made once, for the pixel ratio the label reports at this moment, so that
        // the icon is drawn with enough pixels on a dense screen.
        icon->setPixmap(Icons::pixmap(names[i], 20, Colors::textPrimary(), icon->devicePixelRatioF()));
        // The grid has no captions, so the tooltip is where a symbol's name can be read.
        icon->setToolTip(names[i]);
        // Thirty icons to a row: index 29 ends row 0 and index 30 starts row 1.
        grid->addWidget(icon, i / 30, i % 30);
    }
    return box;
}

// Long texts in narrow places, and the focus ring on a button and on a text field's box (focused in turn by Tab).
QWidget* elisionAndFocus(QWidget*& firstFocus) {
    const QString name =
        QStringLiteral("Quarterly revenue reconciliation for the Northwind account, final v3 signed.docx");
    // Two ways to shorten: this label drops the end of the name, the path label below drops the
    // middle so that both ends stay readable. Each is fixed at 240 pixels, narrower than its text,
    // to force the shortening.
    auto* nameLabel = new ElidedLabel(Qt::ElideRight);
    nameLabel->setFont(Typography::scaledFont(15, Typography::semibold));
    foregroundColor(nameLabel, Colors::textPrimary());
    nameLabel->setFullText(name);
    nameLabel->setFixedWidth(240);
    auto* pathLabel = new ElidedLabel(Qt::ElideMiddle);
    pathLabel->setFont(Typography::scaledFont(12));
    foregroundColor(pathLabel, Colors::textSecondary());
    pathLabel->setFullText(QStringLiteral("~/…/Contracts and Agreements for Northwind Traders/Signed Copies 2024"));
    pathLabel->setFixedWidth(240);
    auto* names = new QWidget;
    auto* v = new QVBoxLayout(names);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    v->addWidget(nameLabel);
    v->addWidget(pathLabel);

    // Static because the picker's two callbacks use it after this function has returned; an
    // ordinary local would be gone by then. For the same reason they need no capture.
    static QString status = QStringLiteral("Unlocked");
    auto* squeezed = PopPicker::create(Binding<QString>{[] { return status; }, [](const QString& v) { status = v; }},
                                       QStringList{QStringLiteral("All"), status}, 100);
    // Clears the minimum size, then fixes the width at 72, below the 100 passed to create(), to
    // show the picker in less room than it was made for.
    squeezed->setMinimumSize(0, 0);
    squeezed->setFixedWidth(72);

    auto* focused =
        buttonStyle(new QPushButton(QStringLiteral("Focused")), PrimaryFilledButtonStyle{Colors::primary()});
    // The box, not the text field, draws the background, the outline and the focus ring, so the
    // field inside must not paint a frame or a fill of its own.
    auto* box = new RoundedSurface;
    box->setFill(Colors::bgPanel());
    box->setCornerRadius(8);
    box->setStroke(withOpacity(StandardColors::white(), 0.1), 1);
    box->setFixedSize(220, 36);
    auto* fieldLayout = new QHBoxLayout(box);
    fieldLayout->setContentsMargins(12, 0, 12, 0);
    auto* field = new QLineEdit;
    field->setFrame(false);
    field->setPlaceholderText(QStringLiteral("Search items…"));
    QPalette fieldPalette = field->palette();
    // Lets the fill of the box show through; the field would otherwise cover it with its own base
    // colour.
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    fieldPalette.setColor(QPalette::Text, Colors::textSecondary());
    fieldPalette.setColor(QPalette::PlaceholderText, Colors::textSecondary());
    field->setPalette(fieldPalette);
    fieldLayout->addWidget(field);
    // Ties the ring on the box to the focus of the field, so it surrounds the whole rounded shape
    // rather than the inner text area.
    box->showFocusRingOf(field);
    // Handed back because focus is given only after the window is shown, which happens in main.
    firstFocus = focused;
    return row({names, caption(QStringLiteral("picker squeezed to 72:")), squeezed, focused, box}, 16);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString screenshot;
    const QStringList args = app.arguments();
    // The flag counts only when a value follows it. Otherwise the name stays empty, no picture is
    // taken and the window stays open.
    if (const qsizetype at = args.indexOf(QStringLiteral("--screenshot")); at >= 0 && at + 1 < args.size())
        screenshot = args.at(at + 1);

    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, Colors::bgBody());
    content->setPalette(palette);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(10);

    // The picker's callbacks refer to this variable, so it must outlive the picker. It does: the
    // scroll area that comes to own the picker is declared later in main and is therefore
    // destroyed first.
    SortOrder order = SortOrder::date;
    PopPicker* picker =
        PopPicker::create(Binding<SortOrder>{[&] { return order; }, [&](const SortOrder& o) { order = o; }},
                          QList<SortOrder>{SortOrder::name, SortOrder::date, SortOrder::size, SortOrder::type}, 140);
    // Far wider than the 120 pixels given to its picker, to show how a long value is fitted. It is
    // also one of the options, so the current value is found in the list. The lifetime rule of the
    // sort order applies here too.
    QString filter = QStringLiteral("A value much longer than the field");
    PopPicker* longPicker =
        PopPicker::create(Binding<QString>{[&] { return filter; }, [&](const QString& v) { filter = v; }},
                          QStringList{QStringLiteral("All Items"), filter}, 120);

    layout->addWidget(heading(QStringLiteral("Colours and gradients")));
    layout->addWidget(colours());
    layout->addWidget(heading(QStringLiteral("Typography")));
    layout->addWidget(typography());
    layout->addWidget(heading(QStringLiteral("Radii, spacing and shadows")));
    layout->addWidget(shapes());
    layout->addWidget(heading(QStringLiteral("Buttons: ButtonStyleModifier, then the filled styles")));
    layout->addWidget(buttons());
    layout->addWidget(heading(QStringLiteral("Badges, indicators, legacy badges and dots")));
    layout->addWidget(statusViews());
    layout->addWidget(heading(QStringLiteral("Pop-up picker and icons")));
    layout->addWidget(row({picker, longPicker, iconsRow()}, 24));
    layout->addWidget(heading(QStringLiteral("Elided labels (tooltip: the whole text) and the focus ring")));
    // Filled in by the next call. The focus timer below uses it as its context, so it has to be
    // set before that timer is created.
    QWidget* firstFocus = nullptr;
    layout->addWidget(elisionAndFocus(firstFocus));
    layout->addStretch();

    QScrollArea window;
    window.setWindowTitle(QStringLiteral("Design gallery"));
    // The scroll area takes ownership of the content, so the whole tree of samples is deleted with
    // it at the end of main.
    window.setWidget(content);
    // Lets the content grow with the window; scroll bars appear only when the window is smaller
    // than the content needs.
    window.setWidgetResizable(true);
    window.resize(1480, 1180);
    window.show();
    // Waits until the window is up, as focus has no visible effect before that. The Tab reason
    // makes it look like keyboard focus, the case the ring is meant for.
    QTimer::singleShot(300, firstFocus, [firstFocus] { firstFocus->setFocus(Qt::TabFocusReason); });

    if (!screenshot.isEmpty()) {
        // Comes after the focus timer at 300 ms and well before the picture at 1400 ms, which
        // leaves the menu 800 ms to open and paint.
        QTimer::singleShot(600, picker, [picker] { picker->showMenu(); });
        QTimer::singleShot(1400, &app, [&] {
            // The open menu is a window of its own, so grabbing only the gallery's window would
            // miss it; window id 0 stands for the whole screen.
            window.screen()->grabWindow(0).save(screenshot);
            app.quit();
        });
    }
    return app.exec();
}
