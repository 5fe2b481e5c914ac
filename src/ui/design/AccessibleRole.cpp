#include "ui/design/AccessibleRole.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QScrollBar>
#include <QWidget>

namespace {

constexpr const char* kRoleProperty = "cobaltwrenAccessibleRole";
constexpr const char* kHiddenProperty = "cobaltwrenAccessibleHidden";

bool selectsWhenChecked(QAccessible::Role role) {
    return role == QAccessible::PageTab || role == QAccessible::ListItem;
}

class RoleAccessible : public QAccessibleWidget {
public:
    RoleAccessible(QWidget* widget, QAccessible::Role role)
        : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text t) const override {
        QString value = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && value.isEmpty()) {
            if (const auto* button = qobject_cast<const QAbstractButton*>(widget()))
                value = button->text();
        }
        return value;
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        const auto* button = qobject_cast<const QAbstractButton*>(widget());
        if (button && button->isCheckable()) {
            if (selectsWhenChecked(role())) {
                state.selectable = true;
                state.selected = button->isChecked();
            } else {
                state.checkable = true;
                state.checked = button->isChecked();
            }
        }
        if (button && button->isDown())
            state.pressed = true;
        if (widget()->property(kHiddenProperty).toBool())
            state.invisible = true;
        return state;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (qobject_cast<const QAbstractButton*>(widget()) && widget()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& name) override {
        auto* button = qobject_cast<QAbstractButton*>(widget());
        if (button && name == pressAction() && button->isEnabled()) {
            button->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

// A scroll bar that its view left unnamed is named by what it scrolls: "Protected items, vertical scroll bar", or
// just "Vertical scroll bar" when the area has no name either. Its value moves as the platform's own does.
class ScrollBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ScrollBarAccessible(QScrollBar* bar)
        : QAccessibleWidget(bar, QAccessible::ScrollBar) {}

    QScrollBar* bar() const { return static_cast<QScrollBar*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        QString value = QAccessibleWidget::text(t);
        if (t != QAccessible::Name || !value.isEmpty())
            return value;
        value = bar()->orientation() == Qt::Vertical ? QStringLiteral("Vertical scroll bar")
                                                     : QStringLiteral("Horizontal scroll bar");
        for (QWidget* up = bar()->parentWidget(); up; up = up->parentWidget()) {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) {
                if (!area->accessibleName().isEmpty())
                    value = area->accessibleName() + QStringLiteral(", ") + value.toLower();
                break;
            }
        }
        return value;
    }

    QVariant currentValue() const override { return bar()->value(); }
    void setCurrentValue(const QVariant& value) override { bar()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return bar()->maximum(); }
    QVariant minimumValue() const override { return bar()->minimum(); }
    QVariant minimumStepSize() const override { return bar()->singleStep(); }
};

QAccessibleInterface* roleFactory(const QString& key, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    // Only on the first ask (the object's own class), so that a role set here wins over the class's own interface.
    if (!widget || key != QLatin1String(object->metaObject()->className()))
        return nullptr;
    if (auto* bar = qobject_cast<QScrollBar*>(widget); bar && key == QLatin1String("QScrollBar"))
        return new ScrollBarAccessible(bar);
    const QVariant role = widget->property(kRoleProperty);
    if (!role.isValid())
        return nullptr;
    return new RoleAccessible(widget, QAccessible::Role(role.toInt()));
}

} // namespace

namespace AccessibleRole {

void install() {
    static const bool installed = [] {
        QAccessible::installFactory(&roleFactory);
        return true;
    }();
    (void)installed;
}

void set(QWidget* widget, QAccessible::Role role) {
    install();
    if (!widget)
        return;
    widget->setProperty(kRoleProperty, int(role));
    // An interface made before (a name set earlier is announced, which makes one) is made again with the role.
    QAccessibleInterface* current = QAccessible::queryAccessibleInterface(widget);
    if (current && current->role() != role)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(current));
}

void hide(QWidget* widget) {
    if (!widget)
        return;
    widget->setProperty(kHiddenProperty, true);
    set(widget, QAccessible::StaticText);
    // Made again through the factory, which reads the mark: an interface made before of the same role (a label's own)
    // would not read it.
    if (QAccessibleInterface* current = QAccessible::queryAccessibleInterface(widget);
        current && !dynamic_cast<RoleAccessible*>(current))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(current));
}

} // namespace AccessibleRole
