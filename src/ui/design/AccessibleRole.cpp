#include "ui/design/AccessibleRole.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QWidget>

namespace {

constexpr const char* kRoleProperty = "cobaltwrenAccessibleRole";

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

QAccessibleInterface* roleFactory(const QString& key, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    // Only on the first ask (the object's own class), so that a role set here wins over the class's own interface.
    if (!widget || key != QLatin1String(object->metaObject()->className()))
        return nullptr;
    const QVariant role = widget->property(kRoleProperty);
    if (!role.isValid())
        return nullptr;
    return new RoleAccessible(widget, QAccessible::Role(role.toInt()));
}

} // namespace

namespace AccessibleRole {

void set(QWidget* widget, QAccessible::Role role) {
    static const bool installed = [] {
        QAccessible::installFactory(&roleFactory);
        return true;
    }();
    (void)installed;
    if (!widget)
        return;
    widget->setProperty(kRoleProperty, int(role));
    // An interface made before (a name set earlier is announced, which makes one) is made again with the role.
    QAccessibleInterface* current = QAccessible::queryAccessibleInterface(widget);
    if (current && current->role() != role)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(current));
}

} // namespace AccessibleRole
