#pragma once

#include <QLabel>
#include <QString>

// A one-line label that never clips a glyph: a text wider than the label is shortened with "…" (at its end, or in
// its middle where both ends matter: a path, a file name whose end is its type) each time the label is resized. The
// full text stays reachable: it is the tooltip while the text is shortened, and always the accessible name. A path (the
// whole text of a label that elides in the middle, or a shown path within a text, see PathElision) keeps its file name.
// Set the text with setFullText(); QLabel::text() is what is drawn.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return m_fullText; }
    void setElideMode(Qt::TextElideMode mode);
    Qt::TextElideMode elideMode() const { return m_mode; }
    bool isElided() const { return m_elided; }

    // The whole text on one line; at the least, room for the ellipsis.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString m_fullText;
    Qt::TextElideMode m_mode;
    bool m_elided = false;
};
