#pragma once

#include <QColor>
#include <QProgressBar>

// A slim bar with round ends: the track in one colour, the share done in another over it, in thousandths (byte
// counts do not fit an int). Never narrower than its height once anything is done, so a start shows.
class RoundedProgressBar : public QProgressBar {
public:
    RoundedProgressBar(const QColor& track, const QColor& fill, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_track;
    QColor m_fill;
};
