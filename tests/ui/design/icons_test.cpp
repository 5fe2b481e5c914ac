/*
 * Checks the embedded icon set against the icon folder on disk, then how icons are looked up and
 * drawn. The first test walks symbols.tsv and compares the file name and SVG bytes of its rows
 * with what Icons reports; the second renders the names Icons lists and inspects the pixels; the
 * third covers an unknown name, the names the status views ask for and rendering through QIcon.
 * The folder's path is built from COBALTWREN_TEST_DATA, which the build has to define as a string
 * literal.
 */
#include "ui/design/Icons.h"
#include "ui/design/StatusViews.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

QString iconsFolder() {
    return QStringLiteral(COBALTWREN_TEST_DATA) + QStringLiteral("/../../resources/icons");
}

} // namespace

TEST(Icons, EmbeddedCopyMatchesTheNameMapAndTheFiles) {
    QFile map(iconsFolder() + QStringLiteral("/symbols.tsv"));
    ASSERT_TRUE(map.open(QIODevice::ReadOnly));
    QStringList mapped;
    for (const QByteArray& line : map.readAll().split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split('\t');
        ASSERT_EQ(fields.size(), 2) << line.constData();
        const QString symbol = QString::fromUtf8(fields[0]);
        mapped << symbol;
        EXPECT_EQ(Icons::fileName(symbol), QString::fromUtf8(fields[1]));
        QFile file(iconsFolder() + QLatin1Char('/') + QString::fromUtf8(fields[1]));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << fields[1].constData();
        // Trimming both sides lets the copies differ in leading or trailing whitespace, such as a
        // final newline.
        EXPECT_EQ(Icons::svg(symbol).trimmed(), file.readAll().trimmed()) << "run resources/icons/embed.sh";
    }
    // The lists are compared element by element, so the table's order must equal that of
    // symbolNames(), and a symbol present on one side alone fails here.
    EXPECT_EQ(mapped, Icons::symbolNames());
    EXPECT_TRUE(QFile::exists(iconsFolder() + QStringLiteral("/LICENSE")));
}

TEST(Icons, EveryIconDrawsInTheColourAskedFor) {
    for (const QString& name : Icons::symbolNames()) {
        const QImage image = Icons::pixmap(name, 24, QColor(200, 10, 10)).toImage();
        ASSERT_EQ(image.size(), QSize(24, 24)) << qPrintable(name);
        int covered = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Only fully opaque pixels are compared, since antialiased edges carry partial
                // alpha and their colour may come back rounded.
                if (pixel.alpha() == 255) {
                    ++covered;
                    ASSERT_EQ(pixel.rgb(), QColor(200, 10, 10).rgb()) << qPrintable(name);
                }
            }
        // Without this floor a blank image would pass, because the colour check above would not
        // run once.
        EXPECT_GT(covered, 10) << qPrintable(name);
    }
}

TEST(Icons, UnknownNamesGiveNothingAndViewsUseKnownOnes) {
    EXPECT_FALSE(Icons::contains(QStringLiteral("no.such.symbol")));
    EXPECT_TRUE(Icons::pixmap(QStringLiteral("no.such.symbol"), 16, Qt::white).isNull());
    EXPECT_TRUE(Icons::icon(QStringLiteral("no.such.symbol"), Qt::white).isNull());

    for (auto style : {StatusBadge::BadgeStyle::locked, StatusBadge::BadgeStyle::unlocked,
                       StatusBadge::BadgeStyle::warning, StatusBadge::BadgeStyle::error, StatusBadge::BadgeStyle::info})
        EXPECT_TRUE(Icons::contains(StatusBadge::iconName(style)));
    for (auto status :
         {StatusIndicator::StatusType::enabled, StatusIndicator::StatusType::disabled,
          StatusIndicator::StatusType::warning, StatusIndicator::StatusType::info, StatusIndicator::StatusType::error})
        EXPECT_TRUE(Icons::contains(StatusIndicator::iconName(status)));
    EXPECT_TRUE(Icons::contains(QStringLiteral("checkmark")));
    EXPECT_TRUE(Icons::contains(QStringLiteral("chevron.up.chevron.down")));

    const QIcon icon = Icons::icon(QStringLiteral("lock.fill"), QColor(0, 0, 255));
    const QImage image = icon.pixmap(32, 32).toImage();
    EXPECT_EQ(image.size(), QSize(32, 32));
    EXPECT_EQ(image.pixelColor(10, 22).rgb(), QColor(0, 0, 255).rgb());
}
