/*
 * Declares a small spinner widget whose timer advances an angle and whose show and hide handlers
 * decide when that timer runs.
 */
#pragma once

#include <QWidget>

class QTimer;

// An indeterminate spinner, 32 x 32, turning only while shown.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* m_timer;
    int m_angle = 0;
};
