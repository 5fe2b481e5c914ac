#include "ui/design/ElidedLabel.h"

#include "ui/design/PathElision.h"

#include <QEvent>
#include <QFontMetrics>

#include <algorithm>

namespace {

const QString kEllipsis = QStringLiteral("…");

// One line: a line break in a file name shows as a space.
QString oneLine(QString text) {
    for (const QChar breakChar :
         {QChar(u'\n'), QChar(u'\r'), QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator)})
        text.replace(breakChar, QLatin1Char(' '));
    return text;
}

} // namespace

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent)
    , m_mode(mode) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setFullText(const QString& text) {
    if (m_fullText == text)
        return;
    m_fullText = text;
    updateGeometry();
    elide();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
    if (m_mode == mode)
        return;
    m_mode = mode;
    elide();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    // One pixel more than the advance, so the full text is never elided at its own preferred width.
    return {metrics.horizontalAdvance(oneLine(m_fullText)) + 1 + margins.left() + margins.right() + 2 * margin(),
            metrics.height() + margins.top() + margins.bottom() + 2 * margin()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return {metrics.horizontalAdvance(kEllipsis) + 1 + margins.left() + margins.right() + 2 * margin(),
            sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        elide();
    }
}

void ElidedLabel::elide() {
    const QString line = oneLine(m_fullText);
    const int available = std::max(0, contentsRect().width() - 2 * margin());
    // A path keeps its file name: its middle gives way first, then whatever else is too wide. A label that elides in
    // the middle holds nothing but a path; in any other text a path is marked out by its isolation.
    const QFontMetricsF metrics(font());
    QString fitted;
    if (!PathElision::holdsPath(line)) {
        fitted = m_mode == Qt::ElideMiddle ? PathElision::elidedPath(line, metrics, available) : line;
    } else {
        // The words around the path keep their room.
        QString words = line;
        for (const QString& path : PathElision::paths(line))
            words.remove(path);
        fitted = PathElision::elidedPaths(line, metrics, available - metrics.horizontalAdvance(words));
    }
    const QString shown = QFontMetrics(font()).elidedText(fitted, m_mode, available);
    m_elided = shown != line;
    if (QLabel::text() != shown)
        QLabel::setText(shown);
    setToolTip(m_elided ? m_fullText : QString());
    setAccessibleName(PathElision::spoken(m_fullText));
}
