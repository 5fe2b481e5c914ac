#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

// A card that groups settings under a header: a title with an optional symbol and description and, when the
// section is collapsible, a chevron that folds the content away and back. Beneath the header an optional divider
// and the caller's content, padded, on the section's background.
class SettingsSection : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::optional<QString> icon;
        std::optional<QString> description;
        bool isCollapsible = false;
        bool showDivider = true;
        // Unset: Colors::backgroundSecondary().
        std::optional<QColor> backgroundColor;
    };

    // Takes ownership of `content`.
    SettingsSection(const QString& title, const Options& options, QWidget* content, QWidget* parent = nullptr);
    SettingsSection(const QString& title, QWidget* content, QWidget* parent = nullptr);
    SettingsSection(const QString& title, const QString& icon, QWidget* content, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    bool isExpanded() const { return m_expanded; }
    bool isCollapsible() const { return m_options.isCollapsible; }
    QColor backgroundColor() const;
    QAbstractButton* headerButton() const { return m_header; }
    QWidget* contentBlock() const { return m_contentBlock; }
    // Whether the header paints its hover highlight now.
    bool showsHoverHighlight() const { return m_hovered && m_options.isCollapsible; }
    // The chevron's rotation in degrees: 0 expanded (points up), 180 collapsed; animated.
    qreal chevronRotation() const { return m_chevronRotation; }

signals:
    void expandedChanged(bool expanded);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void toggle();
    void refresh();
    void fadeInContent();

    QString m_title;
    Options m_options;
    QAbstractButton* m_header;
    QWidget* m_chevron = nullptr;
    QWidget* m_contentBlock;
    QWidget* m_divider = nullptr;
    bool m_expanded = true;
    bool m_hovered = false;
    qreal m_chevronRotation = 0;
};
