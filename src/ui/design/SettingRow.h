#pragma once

#include "ui/design/StatusViews.h"

#include <QString>
#include <QWidget>

#include <optional>

class QGraphicsOpacityEffect;
class QLabel;
class QVBoxLayout;

// A ready-made row for one setting: an optional symbol, the title over an optional description, an optional status
// and the setting's own control at the trailing edge, with an optional warning strip beneath. It greys itself out
// when disabled (the control then takes no input), highlights under the pointer, and is one accessibility element
// whose name sums up title, description, status and warning.
class SettingRow : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::optional<QString> description;
        bool isEnabled = true;
        bool showsWarning = false;
        std::optional<QString> warningMessage;
        std::optional<StatusIndicator::StatusType> statusIndicator;
        std::optional<QString> icon;
        std::optional<QString> accessibilityHint;
    };

    // Takes ownership of `control`.
    SettingRow(const QString& title, const Options& options, QWidget* control, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    const Options& options() const { return m_options; }
    bool isRowEnabled() const { return m_options.isEnabled; }
    bool isHovered() const { return m_hovered; }
    QWidget* control() const { return m_control; }

    void setRowEnabled(bool enabled);
    void setWarning(bool showsWarning, const std::optional<QString>& message);
    void setStatusIndicator(const std::optional<StatusIndicator::StatusType>& status);

    // "Enabled", "Disabled", "Warning", "Information", "Error".
    static QString statusName(StatusIndicator::StatusType status);
    // Title, then ", " + description, ", Status: " + status name, ", Warning: " + message, each when present.
    QString accessibilityLabel() const;
    // Whether the main row paints its hover highlight now.
    bool showsHoverHighlight() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildStatus();
    void refresh();

    QString m_title;
    Options m_options;
    QWidget* m_control;
    QWidget* m_mainRow;
    QWidget* m_iconView = nullptr;
    QLabel* m_titleLabel;
    QLabel* m_descriptionLabel = nullptr;
    StatusIndicator* m_status = nullptr;
    QGraphicsOpacityEffect* m_statusOpacity = nullptr;
    QGraphicsOpacityEffect* m_controlOpacity;
    QWidget* m_warningStrip;
    QLabel* m_warningLabel;
    bool m_hovered = false;
};
