#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

// One fact of the item detail sheet: a secondary label on the leading side, its value on the trailing side in the
// value's colour. One accessible element, read as "Title: value".
class StatusRow : public QWidget {
    Q_OBJECT
public:
    StatusRow(const QString& title, const QString& value, const QColor& color, QWidget* parent = nullptr);

    QString title() const;
    QString value() const;
    QColor color() const { return m_color; }
    void setValue(const QString& value, const QColor& color);

private:
    QLabel* m_title;
    QLabel* m_value;
    QColor m_color;
};
