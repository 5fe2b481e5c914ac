#pragma once

#include <QAbstractButton>
#include <QColor>

#include <functional>

// The row's circular quick-action button: a symbol in `color` inside a faint ring of the same colour, 44 x 44 with
// a round hit area and the help text as its tooltip. Held down it shrinks a little until released, wherever the
// pointer is then.
class ActionButton : public QAbstractButton {
    Q_OBJECT
public:
    ActionButton(const QString& icon, const QColor& color, const QString& helpText, std::function<void()> action,
                 QWidget* parent = nullptr);

    QString icon() const { return m_icon; }
    void setIcon(const QString& icon, const QString& helpText);
    QColor color() const { return m_color; }
    QString helpText() const { return toolTip(); }
    bool isPressed() const { return m_isPressed; }
    // The label's scale: 0.95 while pressed.
    qreal labelScale() const { return m_isPressed ? 0.95 : 1.0; }

    QSize sizeHint() const override { return {44, 44}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_icon;
    QColor m_color;
    bool m_isPressed = false;
};
