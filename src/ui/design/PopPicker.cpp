/*
 * Paints and drives a drop-down chooser whose current value lives outside the widget and is
 * reached through the callbacks given to the constructor. A click, Space or an assistive
 * technology's action ends in showMenu, which builds the entries afresh from the option texts and
 * pops the menu up under the field. Picking an entry hands its index to the choose callback and
 * schedules a repaint, and paintEvent then asks for the selection text again. The menu style
 * object and the accessibility factory are shared by all pickers.
 */
#include "ui/design/PopPicker.h"

#include "ui/design/ButtonStyles.h"
#include "ui/design/Colors.h"
#include "ui/design/FocusRing.h"
#include "ui/design/Icons.h"
#include "ui/design/Typography.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>

#include <cmath>

namespace {

constexpr qreal kTextSize = 14;
constexpr qreal kChevronSize = 12;
constexpr qreal kChevronPadding = 4;
constexpr qreal kChevronRadius = 4;
constexpr qreal kFieldVerticalPadding = 6;
constexpr qreal kFieldRadius = 6;

constexpr int kItemHorizontalPadding = 12;
constexpr int kItemVerticalPadding = 4;
constexpr int kCheckmarkSize = 14;
constexpr int kCheckmarkGap = 8;

// Built on the first call and then kept. Measuring and drawing both use this font, so the widths
// worked out in sizeFromContents hold in drawControl.
const QFont& optionFont() {
    static const QFont font = Typography::scaledFont(kTextSize, Typography::regular);
    return font;
}

// The field is drawn inside a FilledBtnStyle button of fill `bgPanel`, corner radius 8.
ButtonLook fieldLook() {
    return ButtonLook::of(FilledBtnStyle{Colors::bgPanel(), 8, 0.06});
}

// The options' menu: dark panel, option text in `textPrimary`, the checkmark at the trailing edge in `accent`.
class PickerMenuStyle : public QProxyStyle {
public:
    // QWidget::setStyle takes no ownership, so the application object owns the shared style. The
    // QPointer turns null when that object deletes it, and the next call then makes a new style
    // instead of returning a dangling pointer.
    static PickerMenuStyle* instance() {
        static QPointer<PickerMenuStyle> style;
        if (!style) {
            style = new PickerMenuStyle;
            style->setParent(QCoreApplication::instance());
        }
        return style;
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_PanelMenu) {
            painter->fillRect(option->rect, Colors::bgPanel());
            return;
        }
        if (element == PE_FrameMenu) {
            painter->setPen(Colors::borderSubtle());
            painter->setBrush(Qt::NoBrush);
            // A one pixel pen draws one pixel beyond the rectangle's width and height: for a panel
            // 100 wide, the shrunken 99 puts the right edge on pixel 99, still inside.
            painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    // Menu items are painted here from start to end, without the base style. An item therefore
    // shows its text and checkmark and nothing else: an icon, submenu arrow or separator added to
    // the menu would not appear.
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element != CE_MenuItem || !item) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillRect(item->rect, Colors::bgPanel());
        if (item->state & State_Selected)
            painter->fillRect(item->rect, Colors::selection());
        const QRect content = item->rect.adjusted(kItemHorizontalPadding, 0, -kItemHorizontalPadding, 0);
        painter->setFont(optionFont());
        painter->setPen(Colors::textPrimary());
        // The checkmark's 22 pixels are kept free on unchecked items too, so a text is cut at the
        // same place whether or not it is the current choice.
        const QRect textRect = content.adjusted(0, 0, -(kCheckmarkSize + kCheckmarkGap), 0);
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          QFontMetrics(optionFont()).elidedText(item->text, Qt::ElideRight, textRect.width()));
        if (item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked) {
            // QRect::right() is the last pixel inside, hence the + 1. In an item 200 wide starting
            // at 0, content ends at pixel 187 and the mark spans 174 to 188.
            const QRectF mark(content.right() + 1 - kCheckmarkSize, content.center().y() + 1 - kCheckmarkSize / 2.0,
                              kCheckmarkSize, kCheckmarkSize);
            Icons::paint(*painter, mark, QStringLiteral("checkmark"), Colors::accent());
        }
        painter->restore();
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget) const override {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (type != CT_MenuItem || !item)
            return QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
        // Has to add up the same parts that drawControl takes away. A text 60 wide gives 24 + 60 +
        // 4 + 8 + 14 = 110; drawing leaves 110 - 24 - 22 = 64 for it, which is the 4 of slack.
        const QFontMetrics metrics(optionFont());
        // A little slack keeps the measured text clear of elision.
        const int width =
            kItemHorizontalPadding * 2 + metrics.horizontalAdvance(item->text) + 4 + kCheckmarkGap + kCheckmarkSize;
        const int height = std::max(metrics.height(), kCheckmarkSize) + kItemVerticalPadding * 2;
        return QSize(width, height);
    }

    // The panel width of 1 makes room for the line drawn for PE_FrameMenu. With no horizontal
    // margin the selection reaches from border to border.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        switch (metric) {
        case PM_MenuPanelWidth:
            return 1;
        case PM_MenuHMargin:
            return 0;
        case PM_MenuVMargin:
            return 4;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

private:
    PickerMenuStyle() = default;
};

// A drop-down chooser to assistive technology: a combo box named by its owner (or by the label it is the buddy of)
// whose value is the current choice; pressing it opens the menu.
class PopPickerAccessible : public QAccessibleWidget {
public:
    explicit PopPickerAccessible(PopPicker* picker)
        : QAccessibleWidget(picker, QAccessible::ComboBox) {}

    // The value is read through the picker's callback at each query, so it follows changes made
    // outside the picker.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return picker()->selectionText();
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }

    // Both actions open the same menu. On a disabled picker they fall through to the base class
    // and showMenu is not called.
    void doAction(const QString& name) override {
        if ((name == showMenuAction() || name == pressAction()) && picker()->isEnabled()) {
            picker()->showMenu();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

private:
    PopPicker* picker() const { return static_cast<PopPicker*>(widget()); }
};

// Qt offers a class name and an object to the installed factories; null means "not mine" and lets
// the others be asked.
QAccessibleInterface* pickerFactory(const QString& key, QObject* object) {
    if (key == QLatin1String("PopPicker"))
        if (auto* picker = qobject_cast<PopPicker*>(object))
            return new PopPickerAccessible(picker);
    return nullptr;
}

} // namespace

// The callbacks are kept for the picker's whole life and run at each paint and menu opening, so
// whatever they refer to must live as long. The menu is a child of the picker and is deleted with
// it.
PopPicker::PopPicker(QStringList texts, std::function<QString()> selectionText, std::function<bool(int)> isSelected,
                     std::function<void(int)> choose, qreal width, QWidget* parent)
    : QAbstractButton(parent)
    , m_texts(std::move(texts))
    , m_selectionText(std::move(selectionText))
    , m_isSelected(std::move(isSelected))
    , m_choose(std::move(choose))
    , m_width(width)
    , m_menu(new QMenu(this)) {
    setObjectName(QStringLiteral("popPicker"));
    // Named by its owner: the label of what it chooses ("Status", "Sort by").
    static const bool accessible = [] {
        // As the initialiser of a static this runs for the first picker only, before anyone can
        // ask for that picker's interface.
        QAccessible::installFactory(&pickerFactory);
        return true;
    }();
    (void)accessible;
    setAttribute(Qt::WA_Hover);
    // Reached by Tab (Space opens the menu); a click opens the menu without taking the focus.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_menu->setObjectName(QStringLiteral("popPickerMenu"));
    m_menu->setStyle(PickerMenuStyle::instance());
    m_menu->setFont(optionFont());
    connect(this, &QAbstractButton::clicked, this, &PopPicker::showMenu);
}

// clear() deletes the old actions, which the menu owns, and their connections go with them. The
// marks come from comparing each option with the bound value: equal options are all checked, and a
// value outside the list leaves none checked.
void PopPicker::rebuildMenu() {
    m_menu->clear();
    for (int index = 0; index < m_texts.size(); ++index) {
        QAction* action = m_menu->addAction(m_texts.at(index));
        action->setObjectName(QStringLiteral("popPickerOption"));
        // No action group is used, so picking the current option again unchecks its action; the
        // rebuild before the next opening puts the mark back.
        action->setCheckable(true);
        action->setChecked(m_isSelected(index));
        // Uses triggered, which setChecked does not emit, so filling the menu never writes the
        // value. The value is written before update() so that the repaint shows the new one.
        connect(action, &QAction::triggered, this, [this, index] {
            m_choose(index);
            update();
        });
    }
}

// The entries must be there before popup() works out the menu's size. popup() returns at once; the
// choice arrives later through the action's signal.
void PopPicker::showMenu() {
    rebuildMenu();
    m_menu->setMinimumWidth(width());
    m_menu->popup(mapToGlobal(QPoint(0, height())));
}

QSize PopPicker::sizeHint() const {
    const ButtonLook look = fieldLook();
    return look.sizeForLabel(QSize(int(std::lround(m_width)), 0));
}

void PopPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QString text = m_selectionText();
    fieldLook().paint(painter, QRectF(rect()), isDown(), isEnabled(), [&](QPainter& p, const QRectF& area) {
        const qreal badge = kChevronSize + 2 * kChevronPadding;
        const qreal textHeight = QFontMetricsF(optionFont()).height();
        const qreal labelHeight = std::max(badge, textHeight) + 2 * kFieldVerticalPadding;
        // Squeezed below its width, the field gives up text, never the chevron badge.
        const qreal fieldWidth = std::max<qreal>(0, std::min(m_width, area.width()));
        const QRectF field(area.left(), area.center().y() - labelHeight / 2, fieldWidth, labelHeight);
        p.setPen(Qt::NoPen);
        p.setBrush(Colors::bgPanel());
        p.drawRoundedRect(field, kFieldRadius, kFieldRadius);
        const QRectF badgeRect(field.right() - badge, field.center().y() - badge / 2, badge, badge);
        p.setBrush(Colors::primary());
        p.drawRoundedRect(badgeRect, kChevronRadius, kChevronRadius);
        Icons::paint(p, badgeRect.adjusted(kChevronPadding, kChevronPadding, -kChevronPadding, -kChevronPadding),
                     QStringLiteral("chevron.up.chevron.down"), StandardColors::white());
        // The text keeps to one line and gives way to the badge (default spacing 8 between them).
        const QRectF textRect(field.left(), field.top(), std::max<qreal>(0, badgeRect.left() - 8 - field.left()),
                              field.height());
        p.setFont(optionFont());
        p.setPen(Colors::textPrimary());
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetricsF(optionFont()).elidedText(text, Qt::ElideRight, textRect.width()));
    });
    // Painted last so that it lies over the field, around the whole widget rather than the field
    // alone.
    if (hasFocus())
        FocusRing::paint(painter, QRectF(rect()), fieldLook().cornerRadius);
}

// The flag only feeds isHovering(); paintEvent does not read it.
void PopPicker::enterEvent(QEnterEvent* event) {
    m_hover = true;
    QAbstractButton::enterEvent(event);
}

void PopPicker::leaveEvent(QEvent* event) {
    m_hover = false;
    QAbstractButton::leaveEvent(event);
}
