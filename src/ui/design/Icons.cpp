/*
 * Draws the bundled SVG icons in a requested colour and caches the results as pixmaps. A symbol
 * name is looked up in a hash over the static icon entries, and cachedPixmap() renders the entry
 * once for each pixel size and colour while the cache holds it. Direct painting, single pixmaps
 * and the icon engine behind QIcon all go through that cache, then set the device pixel ratio on
 * their own copy.
 */
#include "ui/design/Icons.h"

#include "ui/design/Colors.h"
#include "ui/design/IconData.h"

#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>

namespace {

// Built on the first call. The values point into IconData::entries, so nothing is copied or freed;
// if a symbol occurred twice, the later entry would win.
const QHash<QString, const IconData::Entry*>& table() {
    static const QHash<QString, const IconData::Entry*> entries = [] {
        QHash<QString, const IconData::Entry*> map;
        for (std::size_t i = 0; i < IconData::entryCount; ++i)
            map.insert(QString::fromLatin1(IconData::entries[i].symbol), &IconData::entries[i]);
        return map;
    }();
    return entries;
}

const IconData::Entry* find(const QString& symbolName) {
    return table().value(symbolName, nullptr);
}

// The icon in `color` on a transparent square image of `pixels` physical pixels.
QImage render(const IconData::Entry& entry, int pixels, const QColor& color) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(QByteArray(entry.svg));
    if (!renderer.isValid())
        return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    // The shapes are drawn in one colour (currentColor): keep their coverage, take the colour asked for.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn multiplies the colour's alpha by the coverage already drawn: a half covered pixel
    // in a colour of alpha 0.4 ends at 0.2.
    painter.fillRect(image.rect(), color);
    return image;
}

QPixmap cachedPixmap(const IconData::Entry& entry, int pixels, const QColor& color) {
    // QPixmapCache is shared by the whole application, hence the prefix. The size is in physical
    // pixels, so 16 at ratio 2 and 32 at ratio 1 share an entry. The colour counts with 8 bits per
    // channel, alpha included.
    const QString key = QStringLiteral("cobaltwren-icon:%1:%2:%3")
                            .arg(QLatin1String(entry.symbol))
                            .arg(pixels)
                            .arg(color.rgba64().toArgb32(), 8, 16);
    QPixmap pixmap;
    // The cache may drop entries at any time, so a miss renders again.
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    pixmap = QPixmap::fromImage(render(entry, pixels, color));
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

// Keeps the entry and colour rather than an image, so each requested size is rendered for itself
// instead of being scaled. The entry must not be null; Icons::icon() checks that first.
class TintedIconEngine : public QIconEngine {
public:
    TintedIconEngine(const IconData::Entry* entry, const QColor& color)
        : m_entry(entry)
        , m_color(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        Icons::paint(*painter, rect, QString::fromLatin1(m_entry->symbol), colorFor(mode));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        // The icon is square, so the shorter side decides: 16 x 24 at scale 2 gives 32 x 32
        // physical pixels.
        const int side = std::min(size.width(), size.height());
        if (side <= 0)
            return {};
        QPixmap result = cachedPixmap(*m_entry, int(std::lround(side * scale)), colorFor(mode));
        // Setting the ratio detaches this copy, and the cached pixmap stays as it was.
        result.setDevicePixelRatio(scale);
        return result;
    }

    QIconEngine* clone() const override { return new TintedIconEngine(m_entry, m_color); }
    QString key() const override { return QStringLiteral("cobaltwren-tinted"); }
    QString iconName() override { return QString::fromLatin1(m_entry->symbol); }

private:
    QColor colorFor(QIcon::Mode mode) const { return mode == QIcon::Disabled ? withOpacity(m_color, 0.4) : m_color; }

    const IconData::Entry* m_entry;
    QColor m_color;
};

} // namespace

namespace Icons {

bool contains(const QString& symbolName) {
    return find(symbolName) != nullptr;
}

QStringList symbolNames() {
    QStringList names;
    // Walks the array and not the hash, so the names come in a stable order.
    for (std::size_t i = 0; i < IconData::entryCount; ++i)
        names << QString::fromLatin1(IconData::entries[i].symbol);
    return names;
}

QByteArray svg(const QString& symbolName) {
    const auto* entry = find(symbolName);
    return entry ? QByteArray(entry->svg) : QByteArray();
}

QString fileName(const QString& symbolName) {
    const auto* entry = find(symbolName);
    return entry ? QString::fromLatin1(entry->file) : QString();
}

void paint(QPainter& painter, const QRectF& rect, const QString& symbolName, const QColor& color) {
    const auto* entry = find(symbolName);
    const qreal side = std::min(rect.width(), rect.height());
    if (!entry || side <= 0)
        return;
    // A rect of 40 x 24 at the origin gives a square of 24 starting at x = 8.
    const QRectF square(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Rounding can miss the exact size: 18 at ratio 1.25 is 22.5, so 23 pixels are rendered.
    // Drawing the full source rect into the square, with smoothing, makes up the difference.
    QPixmap pixmap = cachedPixmap(*entry, int(std::lround(side * ratio)), color);
    pixmap.setDevicePixelRatio(ratio);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(square, pixmap, QRectF(pixmap.rect()));
    painter.restore();
}

QPixmap pixmap(const QString& symbolName, qreal size, const QColor& color, qreal devicePixelRatio) {
    const auto* entry = find(symbolName);
    if (!entry || size <= 0)
        return {};
    QPixmap result = cachedPixmap(*entry, int(std::lround(size * devicePixelRatio)), color);
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QIcon icon(const QString& symbolName, const QColor& color) {
    const auto* entry = find(symbolName);
    if (!entry)
        return {};
    // QIcon takes ownership of the engine.
    return QIcon(new TintedIconEngine(entry, color));
}

} // namespace Icons
