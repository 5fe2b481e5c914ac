/*
 * Draws the tray popover: a header, the counts, a row for each protected item or an empty panel,
 * and a footer. The view leaves the engine alone until it is first shown; from then on each change
 * of the engine's list runs rebuild(), which replaces the rows. A click, Return or an assistive
 * action on a row ends in toggleLock(), which hands the item's id to the engine and shows a
 * failure in a separate window. Rows hold copies of their items, so the highlight and the running
 * operations are tracked by id, not by row.
 */
#include "app/MenuBarView.h"

#include "app/AboutSheet.h"
#include "app/LaunchContextManager.h"
#include "app/NotificationCenter.h"
#include "engine/MasterPasswordManager.h"
#include "engine/OstrevelManager.h"
#include "platform/base/AppError.h"
#include "platform/base/Clock.h"
#include "platform/base/VisiblePath.h"
#include "platform/desktop/Popover.h"
#include "platform/desktop/WindowActivation.h"
#include "platform/store/PlatformPaths.h"
#include "presenters/ErrorDialogManager.h"
#include "ui/dashboard/ErrorText.h"
#include "ui/dashboard/FinderRowView.h"
#include "ui/design/AccessibleRole.h"
#include "ui/design/ButtonStyles.h"
#include "ui/design/FocusRing.h"
#include "ui/design/Icons.h"
#include "ui/design/PathElision.h"
#include "ui/design/ScrollBars.h"
#include "ui/design/Typography.h"
#include "ui/dialogs/ErrorDialog.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// bringMainWindowForward looks the main window up by this text, so it has to equal that window's
// title.
const QString kMainWindowTitle = QStringLiteral("Cobaltwren");

// The colour goes in through the palette, which leaves the label free of a style sheet unless the
// caller sets one, as stateBadge does. An empty object name is not set.
QLabel* textLabel(const QString& text, qreal size, QFont::Weight weight, const QColor& color,
                  const QString& objectName = {}) {
    auto* label = new QLabel(text);
    label->setFont(Typography::scaledFont(size, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

// The pixmap is drawn for the label's pixel ratio at this moment. The label's sides drop any
// fraction of the size.
QLabel* symbolLabel(const QString& symbol, qreal size, const QColor& color) {
    auto* label = new QLabel;
    label->setPixmap(AppImages::symbol(symbol, size, color, label->devicePixelRatioF()));
    label->setFixedSize(int(size), int(size));
    return label;
}

// A filled circle.
class Dot : public QWidget {
public:
    Dot(const QColor& color, int diameter)
        : m_color(color) {
        setFixedSize(diameter, diameter);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_color;
};

// A line across the full width. Hairlines thinner than a pixel are drawn as one pixel of proportionally
// lighter colour.
class Divider : public QWidget {
public:
    explicit Divider(qreal thickness)
        : m_thickness(thickness) {
        // The widget is at least one pixel high: thickness 0.5 gives ceil(0.5) = 1, painted at
        // opacity 0.5, and 2 gives two pixels in the full colour.
        setFixedHeight(int(std::max<qreal>(1, std::ceil(thickness))));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor color = Colors::borderSubtle();
        painter.fillRect(rect(), m_thickness < 1 ? withOpacity(color, m_thickness) : color);
    }

private:
    qreal m_thickness;
};

// A panel filled with one colour.
class Panel : public QWidget {
public:
    explicit Panel(const QColor& fill)
        : m_fill(fill) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), m_fill);
    }

private:
    QColor m_fill;
};

// Text on one line, cut with an ellipsis when it does not fit: at its end, or (a name) in its middle.
class OneLineLabel : public QWidget {
public:
    OneLineLabel(const QString& text, const QFont& font, const QColor& color, Qt::TextElideMode mode = Qt::ElideRight)
        : m_text(text)
        , m_color(color)
        , m_mode(mode) {
        setFont(font);
        // The Ignored policy lets the layout give the label any width, so a long path is cut
        // rather than widening the row. The accessible name is made from the whole text, whatever
        // is cut on screen.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setAccessibleName(PathElision::spoken(text));
    }
    QString text() const { return m_text; }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(m_text), metrics.height()};
    }
    // The width may shrink to nothing, but the height stays one line of the current font.
    QSize minimumSizeHint() const override { return {0, QFontMetrics(font()).height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(m_color);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown());
    }

    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // Whether the text is cut depends on the width, so the tooltip is decided again at each
        // resize. It is set when the text is cut and holds a path, and cleared otherwise.
        setToolTip(shown() != m_text && PathElision::holdsPath(m_text) ? PathElision::tooltip(m_text) : QString());
    }

private:
    // A shown path keeps its file name; a name keeps its start and its end (its type); anything else too wide is cut
    // at its end.
    QString shown() const {
        if (m_mode == Qt::ElideMiddle)
            return PathElision::elidedPath(m_text, QFontMetricsF(font()), width());
        // Paths inside the text are shortened first; the plain cut at the end then deals with
        // whatever is still too wide, so a message around a path cannot run past the label.
        const QString fitted = PathElision::elidedPaths(m_text, QFontMetricsF(font()), width());
        return fontMetrics().elidedText(fitted, Qt::ElideRight, width());
    }

    QString m_text;
    QColor m_color;
    Qt::TextElideMode m_mode;
};

// The list of rows: as tall as its rows up to 300, and able to shrink below that (it scrolls) when the popover
// has less room.
class MenuBarItemList : public QScrollArea {
public:
    static constexpr int maximumListHeight = 300;
    // Still one row's worth when squeezed.
    static constexpr int minimumListHeight = 80;

    MenuBarItemList() {
        setMaximumHeight(maximumListHeight);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    // The height follows the rows' panel: rows 120 high give 120, rows 520 high give 300 and the
    // rest scrolls. Before the panel is set it is 0.
    QSize sizeHint() const override {
        const int rows = widget() ? widget()->sizeHint().height() : 0;
        return {QScrollArea::sizeHint().width(), std::min(maximumListHeight, rows)};
    }
    // The floor never exceeds the preferred height: rows 520 high may be squeezed to 80, while
    // rows 50 high ask for 50 and leave no blank space.
    QSize minimumSizeHint() const override {
        return {QScrollArea::minimumSizeHint().width(), std::min(minimumListHeight, sizeHint().height())};
    }
};

// The capsule "Unlocked" on green or "Locked" on orange, the main window's words; "Unavailable" on grey for an item
// out of reach.
QLabel* stateBadge(const ProtectedItem& item) {
    // An item can have several of these states at once, so the order of the tests decides: an
    // unfinished shred wins over unavailable, and unavailable over mounted. A mounted item that is
    // unavailable reads "Unavailable". The text and the fill test in the same order and must be
    // changed together.
    const bool unlocked = item.isMounted;
    auto* badge = textLabel(item.shredUnfinished ? QStringLiteral("Shred unfinished")
                            : item.isUnavailable ? QStringLiteral("Unavailable")
                            : unlocked           ? QStringLiteral("Unlocked")
                                                 : QStringLiteral("Locked"),
                            10, Typography::medium, StandardColors::white(), QStringLiteral("stateBadge"));
    const QColor fill = item.shredUnfinished ? StandardColors::red()
                        : item.isUnavailable ? Colors::textSecondary()
                        : unlocked           ? StandardColors::green()
                                             : StandardColors::orange();
    // Unlocked still, out of reach at its path: said where it stands and why.
    if (!item.shredUnfinished && !item.isUnavailable && !item.movedFolder.isEmpty())
        badge->setToolTip(OstrevelManager::movedFolderText(item));
    badge->setContentsMargins(6, 2, 6, 2);
    badge->setAutoFillBackground(false);
    // The name is written with its alpha part, so a translucent fill keeps its opacity in the
    // style sheet.
    badge->setStyleSheet(
        QStringLiteral("QLabel { background: %1; border-radius: 8px; color: white; }").arg(fill.name(QColor::HexArgb)));
    return badge;
}

// Returns a copy, which stays valid when the engine's list changes afterwards. No value means that
// the item has left the list.
std::optional<ProtectedItem> entryWithId(const QString& id) {
    for (const auto& item : OstrevelManager::shared().protectedItems()) {
        if (item.id == id)
            return item;
    }
    return std::nullopt;
}

// The pointer must hold an exception, since rethrowing a null one is undefined; toggleLock checks
// that first. An AppError gives its own message, a standard exception its what() read as UTF-8,
// and anything else an empty text.
QString messageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------

namespace AppImages {

// The existence check makes an unknown name a null icon, which a caller can test with isNull().
QIcon image(const QString& name) {
    const QString path = QStringLiteral(":/app/%1.svg").arg(name);
    if (!QFile::exists(path))
        return {};
    return QIcon(path);
}

QPixmap symbol(const QString& name, qreal size, const QColor& color, qreal devicePixelRatio) {
    if (Icons::contains(name))
        return Icons::pixmap(name, size, color, devicePixelRatio);
    // Symbols the design system's set lacks: the application's own drawing, else the set's nearest one.
    const QString path = QStringLiteral(":/app/symbols/%1.svg").arg(name);
    if (QFile::exists(path)) {
        // The drawing is made in device pixels: size 16 at ratio 1.5 gives an image of 24 by 24.
        // Setting the ratio on the pixmap below makes it count as 16 by 16 again in the layout.
        const int pixels = int(std::lround(size * devicePixelRatio));
        QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QSvgRenderer renderer(path);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
        // SourceIn keeps the opacity of what is already drawn and replaces its colour, so the fill
        // tints the symbol and leaves the transparent background alone.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
        // The painter has to let go of the image before the image is converted.
        painter.end();
        QPixmap pixmap = QPixmap::fromImage(image);
        pixmap.setDevicePixelRatio(devicePixelRatio);
        return pixmap;
    }
    // The last resort is the filled variant: for "power" it would be "power.fill". When that is
    // not in the set either, the result is a null pixmap.
    if (Icons::contains(name + QStringLiteral(".fill")))
        return Icons::pixmap(name + QStringLiteral(".fill"), size, color, devicePixelRatio);
    return {};
}

} // namespace AppImages

// ---------------------------------------------------------------------------------------------------------------

MenuBarButton::MenuBarButton(const MenuBarView::PlusFilledButtonStyle& style, QWidget* parent)
    : QAbstractButton(parent)
    , m_fill(style.gradient ? *style.gradient
                            : LinearGradient::evenlySpaced({style.fill}, UnitPoint::top, UnitPoint::bottom))
    , m_cornerRadius(style.cornerRadius)
    , m_horizontalPadding(8)
    , m_strokeOpacity(0.12) {
    setCursor(Qt::PointingHandCursor);
    // Reached by Tab, where the focus ring shows; a click does not take the focus.
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(int(ButtonLook::filledHeight));
}

// Differs from the other style in its narrower padding, 4 instead of 8, and a nearly invisible
// outline. The single colour becomes a gradient of one stop because the painting code takes its
// fill in that form.
MenuBarButton::MenuBarButton(const MenuBarView::BottomButtonStyle& style, QWidget* parent)
    : QAbstractButton(parent)
    , m_fill(LinearGradient::evenlySpaced({style.fill}, UnitPoint::top, UnitPoint::bottom))
    , m_cornerRadius(style.cornerRadius)
    , m_horizontalPadding(4)
    , m_strokeOpacity(0.01) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(int(ButtonLook::filledHeight));
}

// The symbol and the text both enter sizeHint(), so the layout is told to ask again as well as the
// button being repainted. An empty text makes a button with the symbol alone.
void MenuBarButton::setLabel(const QString& symbol, qreal symbolSize, const QString& text, const QColor& color) {
    m_symbol = symbol;
    m_symbolSize = symbolSize;
    m_color = color;
    setText(text);
    setFont(Typography::scaledFont(12, Typography::regular));
    updateGeometry();
    update();
}

// The 4 is the gap between symbol and text and counts only when there is a text. Symbol 16 with
// padding 8 and no text gives 32; symbol 14, a text 30 wide and padding 4 give 14 + 34 + 8 = 56.
QSize MenuBarButton::sizeHint() const {
    const int textWidth = text().isEmpty() ? 0 : fontMetrics().horizontalAdvance(text()) + 4;
    return {int(std::ceil(m_symbolSize + textWidth + 2 * m_horizontalPadding)), int(ButtonLook::filledHeight)};
}

void MenuBarButton::paintEvent(QPaintEvent*) {
    ButtonLook look;
    look.fill = m_fill;
    look.foreground = StandardColors::white();
    look.hairline = false;
    look.cornerRadius = m_cornerRadius;
    look.horizontalPadding = m_horizontalPadding;
    look.verticalPadding = 8;
    look.fixedHeight = ButtonLook::filledHeight;
    look.darkensWhenPressed = true;
    QPainter painter(this);
    painter.setFont(font());
    const qreal ratio = devicePixelRatioF();
    // ButtonLook paints the background and the pressed state; the lambda draws the content in
    // between. It captures by reference, which holds because it is used during this call.
    look.paint(painter, QRectF(rect()), isDown(), isEnabled(), [&](QPainter& p, const QRectF& area) {
        const QPixmap icon = AppImages::symbol(m_symbol, m_symbolSize, m_color, ratio);
        const qreal textWidth = text().isEmpty() ? 0 : QFontMetricsF(font()).horizontalAdvance(text());
        const qreal gap = text().isEmpty() ? 0 : 4;
        // Symbol, gap and text are centred as one block. With a centre at 30, a symbol of 14 and a
        // text of 30, x is 30 - 48 / 2 = 6 and the text starts at 6 + 18 = 24.
        qreal x = area.center().x() - (m_symbolSize + gap + textWidth) / 2;
        p.drawPixmap(QPointF(x, area.center().y() - m_symbolSize / 2), icon);
        x += m_symbolSize + gap;
        if (!text().isEmpty()) {
            p.setPen(m_color);
            // One pixel beyond the measured width leaves room for rounding, so the last letter is
            // not clipped.
            p.drawText(QRectF(x, area.top(), textWidth + 1, area.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        }
        // The style's own outline, over the label and under the press darkening.
        QPainterPath outline;
        const QRectF shape(QPointF(0, 0), QSizeF(size()));
        outline.addRoundedRect(shape, m_cornerRadius, m_cornerRadius);
        p.setPen(
            QPen(withOpacity(StandardColors::white(), m_strokeOpacity), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(outline);
    });
    if (hasFocus())
        FocusRing::paint(painter, QRectF(rect()), m_cornerRadius);
}

// ---------------------------------------------------------------------------------------------------------------

namespace {

// A row as assistive technology sees it: a list item, selected while highlighted and focused while the list has the
// keyboard focus, which a press locks or unlocks as a click does.
class MenuBarItemRowAccessible : public QAccessibleWidget {
public:
    explicit MenuBarItemRowAccessible(MenuBarItemRow* row)
        : QAccessibleWidget(row, QAccessible::ListItem) {}

    // Read from the row at each query, so it needs no copy that could fall behind the highlight.
    // The focused state is replaced because the list holds the keyboard focus, not the row widget.
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        const auto* row = static_cast<const MenuBarItemRow*>(widget());
        state.selectable = true;
        state.selected = row->isCurrent();
        state.focused = row->showsFocus();
        return state;
    }
    // The press action comes first, ahead of the widget's own actions, and doAction sends it down
    // the same path as a mouse click.
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& name) override {
        if (name == pressAction())
            static_cast<MenuBarItemRow*>(widget())->activate();
        else
            QAccessibleWidget::doAction(name);
    }
};

// Qt asks with a class name and the object. A null result tells it to go on to other factories, so
// widgets of other classes keep their usual interface.
QAccessibleInterface* rowAccessibleFactory(const QString& key, QObject* object) {
    if (key == QLatin1String("MenuBarItemRow"))
        if (auto* row = qobject_cast<MenuBarItemRow*>(object))
            return new MenuBarItemRowAccessible(row);
    return nullptr;
}

} // namespace

MenuBarItemRow::MenuBarItemRow(ProtectedItem item, std::function<void()> onToggleLock, QWidget* parent)
    : QWidget(parent)
    , m_item(std::move(item))
    , m_onToggleLock(std::move(onToggleLock)) {
    // The static initializer runs once per process, with the first row, so the factory is not
    // installed again each time rebuild() makes new rows.
    static const bool accessible = [] {
        QAccessible::installFactory(&rowAccessibleFactory);
        return true;
    }();
    (void)accessible;
    setObjectName(QStringLiteral("menuBarItemRow"));
    // The spoken state tests in the badge's order, with one addition: a moved folder is told
    // before plain "unlocked", which the badge leaves to its tooltip. The name is escaped for
    // speech just as it is for display.
    setAccessibleName(VisiblePath::escaped(m_item.originalName) + QStringLiteral(", ") +
                      (m_item.shredUnfinished          ? QStringLiteral("shred unfinished")
                       : m_item.isUnavailable          ? QStringLiteral("unavailable")
                       : !m_item.movedFolder.isEmpty() ? QStringLiteral("unlocked, its folder moved")
                       : m_item.isMounted              ? QStringLiteral("unlocked")
                                                       : QStringLiteral("locked")));
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the row when the pointer enters or leaves.
    setAttribute(Qt::WA_Hover);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(12);

    auto* icon = symbolLabel(m_item.isFolder ? QStringLiteral("folder.fill") : QStringLiteral("doc.fill"), 16,
                             Colors::textSecondary());
    icon->setObjectName(QStringLiteral("itemIcon"));
    // The label itself holds nothing but pixels; the property keeps the symbol's name readable on
    // it.
    icon->setProperty("symbol", m_item.isFolder ? QStringLiteral("folder.fill") : QStringLiteral("doc.fill"));
    icon->setFixedWidth(20);
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name =
        new OneLineLabel(VisiblePath::escaped(m_item.originalName), Typography::scaledFont(13, Typography::medium),
                         Colors::textPrimary(), Qt::ElideMiddle);
    name->setObjectName(QStringLiteral("itemName"));
    // The path as the main window's rows show it.
    auto* path = new OneLineLabel(
        VisiblePath::escaped(FinderRowView::shortenedPath(m_item.originalPath, PlatformPaths::homeDirectory())),
        Typography::scaledFont(11, Typography::regular), Colors::textSecondary());
    path->setObjectName(QStringLiteral("itemPath"));
    // The texts get the stretch in the row's layout, so they take the width that icon, dot and
    // badge leave and are cut there.
    texts->addWidget(name);
    texts->addWidget(path);
    layout->addLayout(texts, 1);

    auto* state = new QHBoxLayout;
    state->setSpacing(8);
    // The dot says what the badge says: an item out of reach is neither unlocked nor locked.
    auto* dot = new Dot(m_item.shredUnfinished ? Colors::error()
                        : m_item.isUnavailable ? Colors::textSecondary()
                        : m_item.isMounted     ? StandardColors::green()
                                               : Colors::primary(),
                        8);
    dot->setObjectName(QStringLiteral("stateDot"));
    state->addWidget(dot);
    state->addWidget(stateBadge(m_item));
    layout->addLayout(state);
}

// The early return keeps a repeated call from starting the fade again.
void MenuBarItemRow::setHovered(bool hovered) {
    if (hovered == m_isHovered)
        return;
    m_isHovered = hovered;
    m_fade.fadeTo(hovered);
}

void MenuBarItemRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovered(true);
}

void MenuBarItemRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovered(false);
}

// The click counts on release and inside the row, so dragging off the row before letting go
// cancels it. The row still exists after activate(), even if the list was rebuilt meanwhile,
// because rebuild() deletes rows later.
void MenuBarItemRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        activate();
    QWidget::mouseReleaseEvent(event);
}

// The one way to act on a row, shared by the mouse, the list's Return key and assistive
// technology.
void MenuBarItemRow::activate() {
    if (m_onToggleLock)
        m_onToggleLock();
}

void MenuBarItemRow::setCurrent(bool current, bool listFocused) {
    if (current == m_isCurrent && listFocused == m_listFocused)
        return;
    // Taken before the fields change: the reader is told of the focus when the row begins to show
    // it, not at each later update while it already does.
    const bool showed = showsFocus();
    m_isCurrent = current;
    m_listFocused = listFocused;
    update();
    if (showsFocus() && !showed && QAccessible::isActive()) {
        // The reader follows the highlight as it follows the focus.
        QAccessibleEvent focus(this, QAccessible::Focus);
        QAccessible::updateAccessibility(&focus);
    }
}

void MenuBarItemRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // bgPanel, easing to bgPanel at 0.8 while the pointer is over the row or the keyboard's highlight is on it.
    const qreal shade = showsFocus() ? 1.0 : m_fade.level();
    // A shade of 0 paints at opacity 1.0, 0.5 at 0.9 and 1 at 0.8. The keyboard highlight goes
    // straight to 1, without the fade.
    painter.fillRect(rect(), withOpacity(Colors::bgPanel(), 1.0 - 0.2 * shade));
    if (showsFocus())
        FocusRing::paint(painter, QRectF(rect()), 6);
}

// ---------------------------------------------------------------------------------------------------------------

MenuBarView::MenuBarView(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("menuBarView"));
    // With the width fixed, changes in the list affect the height alone.
    setFixedWidth(viewWidth);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header: logo, name and count, plus button.
    auto* header = new Panel(Colors::bgBody());
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(8, 8, 8, 8);
    headerLayout->setSpacing(12);
    auto* logo = new QLabel;
    logo->setObjectName(QStringLiteral("logo"));
    logo->setFixedSize(24, 24);
    logo->setPixmap(AppImages::image(QStringLiteral("logo")).pixmap(QSize(24, 24), devicePixelRatioF()));
    headerLayout->addWidget(logo);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(textLabel(QStringLiteral("Cobaltwren"), 16, Typography::semibold, Colors::textPrimary(),
                                QStringLiteral("titleLabel")));
    // Starts empty, as do the labels in the counts bar; rebuild() at the end of the constructor
    // fills them.
    m_countLabel = textLabel(QString(), 12, Typography::regular, Colors::textSecondary(), QStringLiteral("countLabel"));
    titles->addWidget(m_countLabel);
    headerLayout->addLayout(titles);
    headerLayout->addStretch(1);
    auto* plus = new MenuBarButton(PlusFilledButtonStyle{Colors::primary(), Colors::primaryGradient(), 4, 0.06});
    plus->setObjectName(QStringLiteral("plusButton"));
    plus->setAccessibleName(QStringLiteral("Open Cobaltwren"));
    plus->setLabel(QStringLiteral("plus.circle"), 16, QString(), Colors::textPrimary());
    connect(plus, &QAbstractButton::clicked, this, [this] { bringMainWindowForward(); });
    headerLayout->addWidget(plus);
    root->addWidget(header);
    root->addWidget(new Divider(0.5));

    // Counts bar, only while there are items.
    m_countsBar = new Panel(Colors::bgBody());
    m_countsBar->setObjectName(QStringLiteral("countsBar"));
    // Unlocked and Locked on one line; the unavailable items on a line of their own below, so that no count is cut
    // however wide its number.
    auto* countLines = new QVBoxLayout(m_countsBar);
    countLines->setContentsMargins(16, 8, 16, 8);
    countLines->setSpacing(4);
    auto* counts = new QHBoxLayout;
    countLines->addLayout(counts);
    // The label is passed as a reference to the pointer, so each call also stores the new label in
    // the member that rebuild() writes to later.
    const auto countGroup = [&](const QColor& color, QLabel*& label, const QString& name) {
        auto* group = new QHBoxLayout;
        group->setSpacing(4);
        group->addWidget(new Dot(color, 8));
        label = textLabel(QString(), 12, Typography::medium, Colors::textSecondary(), name);
        group->addWidget(label);
        return group;
    };
    counts->addLayout(countGroup(StandardColors::green(), m_activeLabel, QStringLiteral("activeCountLabel")));
    counts->addStretch(1);
    counts->addLayout(countGroup(Colors::primary(), m_securedLabel, QStringLiteral("securedCountLabel")));
    // Items that cannot be reached now are neither: counted apart, as their rows say, while there are any.
    m_unavailableGroup = new QWidget;
    // The group is a widget and not a bare layout, so that one setVisible() call hides dot and
    // text together.
    m_unavailableGroup->setObjectName(QStringLiteral("unavailableCountGroup"));
    auto* unavailable =
        countGroup(Colors::textSecondary(), m_unavailableLabel, QStringLiteral("unavailableCountLabel"));
    unavailable->setContentsMargins(0, 0, 0, 0);
    unavailable->addStretch(1);
    m_unavailableGroup->setLayout(unavailable);
    countLines->addWidget(m_unavailableGroup);
    root->addWidget(m_countsBar);
    m_countsDivider = new Divider(0.5);
    root->addWidget(m_countsDivider);

    // The rows, or the empty panel.
    m_scrollArea = new MenuBarItemList;
    m_scrollArea->setObjectName(QStringLiteral("itemScrollArea"));
    AccessibleRole::set(m_scrollArea, QAccessible::List);
    m_scrollArea->setAccessibleName(QStringLiteral("Protected items"));
    // The rows' panel takes the width of the viewport. With no horizontal scroll bar, texts that
    // do not fit have to be shortened by their own labels.
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ScrollBars::applyDarkPanelStyle(m_scrollArea, Colors::bgBody());
    auto* rows = new Panel(Colors::bgBody());
    m_rowsLayout = new QVBoxLayout(rows);
    m_rowsLayout->setContentsMargins(8, 16, 8, 16);
    m_rowsLayout->setSpacing(16);
    // The scroll area owns the panel from here on; m_rowsLayout stays valid as long as the panel
    // does.
    m_scrollArea->setWidget(rows);
    root->addWidget(m_scrollArea);
    // Tab stops on the list, where the arrows move the highlighted row and Return acts on it, and the ring shows
    // around it; a click on a row leaves the focus where it was.
    m_scrollArea->setFocusPolicy(Qt::TabFocus);
    // The scroll area has the focus and gets the keys, so the view handles them in eventFilter()
    // before the area can use the arrows for scrolling.
    m_scrollArea->installEventFilter(this);
    FocusRing::attach(m_scrollArea, 0);

    m_emptyPanel = new Panel(Colors::bgPanel());
    m_emptyPanel->setObjectName(QStringLiteral("emptyPanel"));
    auto* empty = new QVBoxLayout(m_emptyPanel);
    empty->setContentsMargins(0, 32, 0, 32);
    empty->setSpacing(12);
    auto* emptyIcon = symbolLabel(QStringLiteral("folder.badge.questionmark"), 24, Colors::iconMuted());
    empty->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    empty->addWidget(textLabel(QStringLiteral("No protected items"), 14, Typography::medium, Colors::textSecondary(),
                               QStringLiteral("emptyLabel")),
                     0, Qt::AlignHCenter);
    // The popover's keys and the reader's focus come here when there is nothing to list: the reader says so, rather
    // than staying on the window underneath.
    AccessibleRole::set(m_emptyPanel, QAccessible::StaticText);
    m_emptyPanel->setAccessibleName(QStringLiteral("No protected items"));
    m_emptyPanel->setAccessibleDescription(QStringLiteral("Open Cobaltwren to protect files and folders"));
    m_emptyPanel->setFocusPolicy(Qt::TabFocus);
    FocusRing::attach(m_emptyPanel, 0);
    root->addWidget(m_emptyPanel);

    root->addWidget(new Divider(0.1));

    // Footer.
    auto* footer = new Panel(Colors::bgBody());
    footer->setFixedHeight(35);
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(8, 0, 8, 0);
    footerLayout->setSpacing(16);
    // Each call adds its button to the right of the one before, so the order of the calls is the
    // order on screen. The lambda refers to local variables and must not be kept beyond the
    // constructor.
    const auto footerButton = [&](const QString& name, const QString& symbol, const QString& text,
                                  const QString& accessibleName) {
        auto* button = new MenuBarButton(BottomButtonStyle{Colors::bgBody(), 8, 0.06});
        button->setObjectName(name);
        button->setLabel(symbol, 14, text, Colors::textSecondary());
        button->setAccessibleName(accessibleName);
        footerLayout->addWidget(button);
        return button;
    };
    auto* quit = footerButton(QStringLiteral("quitButton"), QStringLiteral("power"), QStringLiteral("Quit"),
                              QStringLiteral("Quit"));
    auto* about = footerButton(QStringLiteral("aboutButton"), QStringLiteral("info.circle"), QStringLiteral("About"),
                               QStringLiteral("About Cobaltwren"));
    auto* preferences = footerButton(QStringLiteral("preferencesButton"), QStringLiteral("gearshape"),
                                     QStringLiteral("Settings..."), QStringLiteral("Settings..."));
    connect(quit, &QAbstractButton::clicked, this, &MenuBarView::quitRequested);
    connect(about, &QAbstractButton::clicked, this, &MenuBarView::showAbout);
    connect(preferences, &QAbstractButton::clicked, this, &MenuBarView::showPreferences);
    root->addWidget(footer);

    // The engine is not taken yet, so this first pass lays out the empty state; the items arrive
    // with the first show.
    rebuild();
}

// Both windows are created without a parent, so the view's end would not take them along. They are
// deleted from the event loop, not in the middle of one of their own handlers.
MenuBarView::~MenuBarView() {
    if (m_errorDialog)
        m_errorDialog->deleteLater();
    if (m_aboutSheet)
        m_aboutSheet->deleteLater();
}

AboutSheet* MenuBarView::aboutSheet() const {
    return m_aboutSheet.data();
}

void MenuBarView::showAbout() {
    // One at a time: a second press brings the one up to the front.
    if (!m_aboutSheet || m_aboutSheet->isDismissed()) {
        auto* sheet = new AboutSheet;
        // The sheet gets its final size first, because the placement below is worked out from it.
        sheet->fitToContent();
        m_aboutSheet = sheet;
        // Where the popover was (it closes as the window takes the focus), inside the screen.
        if (auto* popover = qobject_cast<Popover*>(window()))
            popover->placeWindow(sheet);
        else
            sheet->move(errorPlacement(sheet->size()).topLeft());
    }
    m_aboutSheet->show();
    m_aboutSheet->raise();
    m_aboutSheet->activateWindow();
}

ErrorDialog* MenuBarView::errorDialog() const {
    return m_errorDialog.data();
}

// Returns the rows in display order, which is the index order that setCurrentRow() uses. The
// stretch at the end has no widget and drops out at the cast.
QList<MenuBarItemRow*> MenuBarView::rows() const {
    QList<MenuBarItemRow*> found;
    for (int i = 0; i < m_rowsLayout->count(); ++i) {
        if (auto* row = qobject_cast<MenuBarItemRow*>(m_rowsLayout->itemAt(i)->widget()))
            found << row;
    }
    return found;
}

// Asks the rows and not m_currentId, so an id whose item has left the list gives null.
MenuBarItemRow* MenuBarView::currentRow() const {
    for (MenuBarItemRow* row : rows()) {
        if (row->isCurrent())
            return row;
    }
    return nullptr;
}

// The tests use isHidden(), which speaks of the widget's own flag: they give the right panel even
// while the popover around it is not yet on screen. The list takes the focus when it has rows, the
// empty panel otherwise.
void MenuBarView::takeKeyboardFocus() {
    if (!m_scrollArea->isHidden() && !rows().isEmpty())
        m_scrollArea->setFocus(Qt::PopupFocusReason);
    else if (!m_emptyPanel->isHidden())
        m_emptyPanel->setFocus(Qt::PopupFocusReason);
}

// The index is clamped, so callers may step past either end: with three rows, 3 becomes 2 and -1
// becomes 0. With no rows the highlight is cleared. What is remembered is the id, so the highlight
// survives a rebuild that moves the item.
void MenuBarView::setCurrentRow(int index) {
    const QList<MenuBarItemRow*> all = rows();
    m_currentId = all.isEmpty() ? QString() : all.at(std::clamp(index, 0, int(all.size()) - 1))->item().id;
    showCurrentRow();
}

// Brings every row in line with m_currentId, clearing the old highlight in the same pass. The list
// scrolls to the row while it has the focus, so a change in the engine's list does not scroll it
// under a user who is elsewhere.
void MenuBarView::showCurrentRow() {
    const bool focused = m_scrollArea->hasFocus();
    for (MenuBarItemRow* row : rows()) {
        const bool current = !m_currentId.isEmpty() && row->item().id == m_currentId;
        row->setCurrent(current, focused);
        if (current && focused)
            m_scrollArea->ensureWidgetVisible(row, 0, 0);
    }
}

// A handled key returns true and goes no further. Focus changes and other keys continue to the
// scroll area, which needs them for its own work.
bool MenuBarView::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_scrollArea)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::FocusIn:
        // The focus shows at once: on the row highlighted before, else on the first.
        if (!currentRow())
            setCurrentRow(0);
        else
            showCurrentRow();
        break;
    case QEvent::FocusOut:
        // The rows drop the focus look, but m_currentId stays, so the same row is highlighted when
        // the focus returns.
        showCurrentRow();
        break;
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad flag is masked out because the keypad's arrows and Enter carry it. With any
        // other modifier the key is left to the scroll area.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            break;
        const QList<MenuBarItemRow*> all = rows();
        MenuBarItemRow* current = currentRow();
        // Without a highlighted row the index is -1, so Down goes to -1 + 1 = 0, the first row.
        const int index = current ? int(all.indexOf(current)) : -1;
        switch (key->key()) {
        case Qt::Key_Down:
            setCurrentRow(index + 1);
            return true;
        case Qt::Key_Up:
            // Up also starts at the first row when none is highlighted. On the first row it asks
            // for -1, which setCurrentRow() turns back into 0.
            setCurrentRow(index < 0 ? 0 : index - 1);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (current)
                current->activate();
            // Return is consumed even with no row highlighted, so it does not reach anything
            // behind the list.
            return true;
        default:
            break;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// The first show is where the engine's list comes in; later shows find it already taken.
void MenuBarView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    takeEngine();
}

void MenuBarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(shape, Colors::bgBody());
}

// The flag goes up before rebuild(), which would otherwise still use an empty list. The connection
// is made once, so a change runs one rebuild however often the view was shown, and the direct call
// fetches what was in the list before it.
void MenuBarView::takeEngine() {
    if (m_engineTaken)
        return;
    m_engineTaken = true;
    connect(&OstrevelManager::shared(), &OstrevelManager::protectedItemsChanged, this, &MenuBarView::rebuild);
    rebuild();
}

void MenuBarView::rebuild() {
    const QList<ProtectedItem> items =
        m_engineTaken ? OstrevelManager::shared().protectedItems() : QList<ProtectedItem>{};
    qsizetype active = 0;
    qsizetype unavailable = 0;
    // Unavailable is tested first, so an item that is also mounted is counted once. Of five items,
    // one unavailable and two others mounted, the labels read 2 Unlocked, 1 Unavailable and 5 - 2
    // - 1 = 2 Locked.
    for (const auto& item : items) {
        if (item.isUnavailable)
            ++unavailable;
        else if (item.isMounted)
            ++active;
    }
    m_countLabel->setText(QStringLiteral("%1 items").arg(items.size()));
    m_activeLabel->setText(QStringLiteral("%1 Unlocked").arg(active));
    m_securedLabel->setText(QStringLiteral("%1 Locked").arg(items.size() - active - unavailable));
    m_unavailableLabel->setText(QStringLiteral("%1 Unavailable").arg(unavailable));
    m_unavailableGroup->setVisible(unavailable > 0);

    // Empties the layout, the old stretch included. The layout item can be deleted at once, but
    // the row widget has to wait for the event loop: the rebuild may have been set off by that
    // row's own click, whose handler is still running.
    while (QLayoutItem* child = m_rowsLayout->takeAt(0)) {
        if (QWidget* widget = child->widget())
            widget->deleteLater();
        delete child;
    }
    for (const auto& item : items) {
        // The callback holds its own copy of the id. It runs long after this loop, when the item
        // may have moved in the engine's list or left it.
        const QString id = item.id;
        m_rowsLayout->addWidget(new MenuBarItemRow(item, [this, id] { toggleLock(id); }));
    }
    // Takes up spare height below the rows and keeps them at the top; it is added anew because the
    // loop above removed the former one.
    m_rowsLayout->addStretch(1);
    // The new rows start without a highlight, so it is put back by id. When the highlighted item
    // is gone, no row has it until the focus comes back or an arrow key is pressed.
    showCurrentRow();

    const bool hasItems = !items.isEmpty();
    m_countsBar->setVisible(hasItems);
    m_countsDivider->setVisible(hasItems);
    m_scrollArea->setVisible(hasItems);
    m_emptyPanel->setVisible(!hasItems);
    // The list is as tall as its rows, up to 300; the view, and the popover around it, follow.
    m_rowsLayout->invalidate();
    m_scrollArea->widget()->updateGeometry();
    m_scrollArea->updateGeometry();
}

// The id is taken by value: it lives in the coroutine and outlasts the row that passed it in,
// which a rebuild may delete during the wait. The row's callback does not wait for the task, so
// failures have to be dealt with in here.
QCoro::Task<> MenuBarView::toggleLock(QString id) {
    // One operation per item: a click while its lock or unlock runs is ignored, here and in the engine's list.
    if (m_toggling.contains(id))
        co_return;
    // The item is looked up afresh, because the row's copy may be older than the engine's list. An
    // item that has gone or is busy is left alone without a message.
    if (const auto entry = entryWithId(id); !entry || entry->isProcessing)
        co_return;
    // Marked before the wait begins, so a second click during it finds the id and stops.
    m_toggling.insert(id);
    QPointer<MenuBarView> self(this);
    std::exception_ptr failure;
    try {
        // The engine's one way in: no password for an item that cannot be worked on now, the objects at the path as
        // the click found them compared after the master password's sheet, and the lock or unlock chosen from the
        // engine's entry as it is then, not from the row's copy.
        co_await OstrevelManager::shared().perform(OstrevelManager::ItemOperation::toggle, id);
    } catch (...) {
        // Kept for later, so that success and failure go through the same check of the view and
        // the same removal of the id below.
        failure = std::current_exception();
    }
    // The popover may have been destroyed during the wait. Up to this check no member may be
    // touched.
    if (!self)
        co_return;
    // Comes before the error is shown, so the item can be tried again while the message is still
    // up.
    m_toggling.remove(id);
    if (!failure)
        co_return;
    const ErrorKind kind = errorKindOf(failure);
    showError(messageOf(failure), kind);
    // A container that is gone, of an item backed up in the synced folder: the way back is Recover Files.
    const auto entry = kind == ErrorKind::file ? entryWithId(id) : std::nullopt;
    // Advice is sought for file errors alone, from the engine's entry as it is now. With no entry
    // or no advice the dialog stays as showError() made it. The offer holds a guarded pointer
    // because the dialog is a window of its own and can still be up when the view goes.
    if (const auto advice = entry ? ErrorText::backupAdvice(*entry) : std::nullopt; advice && m_errorDialog) {
        m_errorDialog->offer(*advice, ErrorText::recoverFilesTitle(), [self] {
            if (self)
                self->showRecoverFiles();
        });
    }
}

// Opens the preferences with a value that asks for file recovery. It is posted after the delays in
// bringMainWindowForward, once the main window has had time to come up.
void MenuBarView::showRecoverFiles() {
    bringMainWindowForward([] {
        NotificationCenter::defaultCenter().post(QLatin1String(NotificationCenter::showPreferences),
                                                 {{QLatin1String(NotificationCenter::recoverFilesKey), true}});
    });
}

// One error at a time: the earlier dialog is dismissed before the new one takes its place in
// m_errorDialog. The message goes in before the dialog is sized, and the size is settled before it
// is placed.
void MenuBarView::showError(const QString& message, ErrorKind kind) {
    m_errorMessage = message;
    if (m_errorDialog)
        m_errorDialog->dismiss();
    // A window of its own where the popover is: a popup cannot hold a dialog.
    auto* manager = new ErrorDialogManager;
    // The dialog has no parent and may outlive the view, so its closing callback checks that the
    // view still exists before lowering the flag.
    QPointer<MenuBarView> self(this);
    auto* dialog = new ErrorDialog(manager, [self] {
        if (self)
            self->setShowingError(false);
    });
    // The dialog needs the manager in its constructor, so the manager is made first and gets its
    // parent afterwards. From here it is deleted together with the dialog.
    manager->setParent(dialog);
    manager->showErrorWithAutoTroubleshooting(message, QStringLiteral("Error"), kind);
    dialog->setWindowTitle(QStringLiteral("Error"));
    dialog->fitToContent();
    m_errorDialog = dialog;
    // Where the popover was (it closes as the error takes the focus), inside the screen.
    if (auto* popover = qobject_cast<Popover*>(window()))
        popover->placeWindow(dialog);
    else
        dialog->move(errorPlacement(dialog->size()).topLeft());
    setShowingError(true);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

// Centres the size on the popover's window while that is visible, otherwise on the primary screen,
// then pushes it inside the screen's available area. With no screen at all, the centring on a
// visible window or the position 0, 0 is left as it is.
QRect MenuBarView::errorPlacement(const QSize& size) const {
    QRect place(QPoint(0, 0), size);
    QScreen* screen = window() && window()->isVisible() ? window()->screen() : QGuiApplication::primaryScreen();
    if (window() && window()->isVisible())
        place.moveCenter(window()->frameGeometry().center());
    else if (screen)
        place.moveCenter(screen->availableGeometry().center());
    if (screen) {
        const QRect area = screen->availableGeometry();
        // QRect's right() is the last column inside, hence the + 1. On an area from 0 to 1919 a
        // dialog 400 wide may start at 1520 at most, so 1700 becomes 1520. For a dialog wider than
        // the area the inner max raises the upper bound to the left edge, which keeps the clamp's
        // bounds in order and the dialog's left side in view.
        place.moveLeft(std::clamp(place.left(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
        place.moveTop(std::clamp(place.top(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    }
    return place;
}

// The signal is sent on a real change alone, so replacing one error by another with the flag still
// up does not announce it twice.
void MenuBarView::setShowingError(bool value) {
    if (value == m_showingError)
        return;
    m_showingError = value;
    emit showingErrorChanged();
}

void MenuBarView::bringMainWindowForward() {
    bringMainWindowForward(nullptr);
}

// Records that the main window should show and activates the application at once, then raises the
// window after a delay of nominally 100 ms, and runs the follow-up nominally 200 ms after that.
// The follow-up does not depend on a window having been found.
void MenuBarView::bringMainWindowForward(const std::function<void()>& afterwards) {
    LaunchContextManager::shared().setShouldShowMainWindow(true);
    WindowActivation::setActivationPolicy(WindowActivation::Policy::regular);
    WindowActivation::activateApplication();
    QPointer<MenuBarView> self(this);
    // The view is the timer's context, so nothing fires once it is destroyed. The follow-up is
    // captured by copy, because the caller's function is gone by the time the timer runs.
    QTimer::singleShot(Clock::instance().duration(100ms), this, [self, afterwards] {
        if (QWidget* window = WindowActivation::windowTitled(kMainWindowTitle))
            WindowActivation::makeKeyAndOrderFront(window);
        // An empty function, as the overload without arguments passes, starts no second timer.
        // That timer too is bound to the view and ends with it.
        if (afterwards && self)
            QTimer::singleShot(Clock::instance().duration(200ms), self.data(), afterwards);
    });
}

// Posts the same notification as showRecoverFiles(), without the value that asks for recovery.
void MenuBarView::showPreferences() {
    // Whether or not a main window came forward: without one the notification has no receiver.
    bringMainWindowForward(
        [] { NotificationCenter::defaultCenter().post(QLatin1String(NotificationCenter::showPreferences)); });
}
