#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

// A capsule that marks an item as locked or unlocked (or shows a warning, an error or information), with an
// optional icon. One accessible element, named "<text> status".
class StatusBadge : public QWidget {
    Q_OBJECT
public:
    enum class BadgeStyle { locked, unlocked, warning, error, info };

    StatusBadge(BadgeStyle style, const QString& text, bool showIcon, QWidget* parent = nullptr);
    static StatusBadge* locked(const QString& text, QWidget* parent = nullptr);
    static StatusBadge* unlocked(const QString& text, QWidget* parent = nullptr);
    static StatusBadge* warning(const QString& text, QWidget* parent = nullptr);
    static StatusBadge* error(const QString& text, QWidget* parent = nullptr);
    static StatusBadge* info(const QString& text, QWidget* parent = nullptr);

    BadgeStyle badgeStyle() const { return m_style; }
    QString text() const { return m_text; }
    bool showIcon() const { return m_showIcon; }

    static QString iconName(BadgeStyle style);
    static QColor foregroundColor(BadgeStyle style);
    static QColor capsuleFill(BadgeStyle style);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BadgeStyle m_style;
    QString m_text;
    bool m_showIcon;
};

// An icon-and-text line in the status colour, in three sizes. One accessible element, named
// "<spoken status>: <text>"; the error status reads as static text.
class StatusIndicator : public QWidget {
    Q_OBJECT
public:
    enum class StatusType { enabled, disabled, warning, info, error };
    enum class StatusSize { small, medium, large };

    StatusIndicator(StatusType status, const QString& text, bool showIcon, StatusSize size, QWidget* parent = nullptr);
    // `enabled` with `enabledText` when `isEnabled`, else `disabled` with `disabledText`.
    StatusIndicator(bool isEnabled, const QString& enabledText, const QString& disabledText, bool showIcon,
                    StatusSize size, QWidget* parent = nullptr);
    static StatusIndicator* enabledIndicator(const QString& text, bool showIcon, StatusSize size,
                                             QWidget* parent = nullptr);
    static StatusIndicator* disabledIndicator(const QString& text, bool showIcon, StatusSize size,
                                              QWidget* parent = nullptr);
    static StatusIndicator* warningIndicator(const QString& text, bool showIcon, StatusSize size,
                                             QWidget* parent = nullptr);
    static StatusIndicator* infoIndicator(const QString& text, bool showIcon, StatusSize size,
                                          QWidget* parent = nullptr);
    static StatusIndicator* errorIndicator(const QString& text, bool showIcon, StatusSize size,
                                           QWidget* parent = nullptr);

    StatusType status() const { return m_status; }
    QString text() const { return m_text; }
    bool showIcon() const { return m_showIcon; }
    StatusSize statusSize() const { return m_size; }

    // Per-status values shared by the indicator family.
    static QString iconName(StatusType status);
    static QColor color(StatusType status);
    static QString spokenName(StatusType status);
    // Per-size values.
    static qreal iconSize(StatusSize size);
    static qreal spacing(StatusSize size);
    static const QFont& font(StatusSize size);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StatusType m_status;
    QString m_text;
    bool m_showIcon;
    StatusSize m_size;
};

// A text-only capsule filled with the status colour, white text.
class LegacyStatusBadge : public QWidget {
    Q_OBJECT
public:
    LegacyStatusBadge(StatusIndicator::StatusType status, const QString& text, StatusIndicator::StatusSize size,
                      QWidget* parent = nullptr);

    StatusIndicator::StatusType status() const { return m_status; }
    QString text() const { return m_text; }
    StatusIndicator::StatusSize statusSize() const { return m_size; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StatusIndicator::StatusType m_status;
    QString m_text;
    StatusIndicator::StatusSize m_size;
};

// A circle of the status colour, `size` across; spoken as the status name alone, as an image.
class StatusDot : public QWidget {
    Q_OBJECT
public:
    StatusDot(StatusIndicator::StatusType status, qreal size, QWidget* parent = nullptr);

    StatusIndicator::StatusType status() const { return m_status; }
    qreal diameter() const { return m_diameter; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StatusIndicator::StatusType m_status;
    qreal m_diameter;
};
