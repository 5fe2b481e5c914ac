/*
 * Checks a label that shortens its text to the width it has, while the whole text stays reachable
 * through the tooltip, the accessible name and fullText(). Each layout test puts the label in a
 * window of fixed width, then changes the width or the text and looks at what is drawn. The size
 * hints are checked on a label that is not shown, since they depend on text and font alone.
 */
#include "ui/design/ElidedLabel.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kLongName =
    QStringLiteral("Quarterly revenue reconciliation for the Northwind account, final v3 signed.docx");
const QString kLongPath = QStringLiteral("~/Documents/Clients/Northwind Traders International/Contracts/Signed");

// The label alone in a window of a fixed width, laid out and shown.
struct Host {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    // Owned by the window through its layout, so it is valid for as long as the host is.
    ElidedLabel* label;

    Host(Qt::TextElideMode mode, const QString& text, int width) {
        auto* layout = new QHBoxLayout(window.get());
        // Without margins the label is exactly as wide as the window.
        layout->setContentsMargins(0, 0, 0, 0);
        label = new ElidedLabel(mode);
        label->setFullText(text);
        layout->addWidget(label);
        window->setFixedWidth(width);
        window->show();
        // How much is cut depends on the width the layout gives, so tests must not look at the
        // label before the window is up.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // text() is the shortened string, so this measures what is drawn and not the full text.
    int drawnWidth() const { return QFontMetrics(label->font()).horizontalAdvance(label->text()); }
};

} // namespace

TEST(ElidedLabel, ShortensToItsWidthAndKeepsTheWholeTextReachable) {
    ASSERT_EQ(kLongName.size(), 80);
    struct Case {
        const char* name;
        Qt::TextElideMode mode;
        QString text;
    };
    const std::vector<Case> cases = {
        {"name at the end", Qt::ElideRight, kLongName},
        {"path in the middle", Qt::ElideMiddle, kLongPath},
    };
    for (const auto& c : cases) {
        Host host(c.mode, c.text, 160);
        const QString shown = host.label->text();
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(host.label->isElided());
        EXPECT_LT(shown.size(), c.text.size());
        // Whole glyphs only: what is drawn fits the label.
        EXPECT_LE(host.drawnWidth(), host.label->contentsRect().width());
        if (c.mode == Qt::ElideRight) {
            EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << qPrintable(shown);
            // The ellipsis is a single character, so dropping one leaves the kept part, which must
            // be an unchanged start of the text.
            EXPECT_TRUE(c.text.startsWith(shown.chopped(1))) << qPrintable(shown);
        } else {
            // Both ends of a path stay: where it starts and the folder that holds the item.
            const qsizetype dots = shown.indexOf(QStringLiteral("…"));
            // The position is used to split the text below. The two bounds also make sure that
            // something is left on either side of the ellipsis.
            ASSERT_GT(dots, 0) << qPrintable(shown);
            ASSERT_LT(dots, shown.size() - 1) << qPrintable(shown);
            EXPECT_TRUE(c.text.startsWith(shown.left(dots))) << qPrintable(shown);
            EXPECT_TRUE(c.text.endsWith(shown.mid(dots + 1))) << qPrintable(shown);
        }
        EXPECT_EQ(host.label->toolTip(), c.text);
        EXPECT_EQ(host.label->accessibleName(), c.text);
        EXPECT_EQ(host.label->fullText(), c.text);

        // Given room again, the whole text returns and the tooltip goes.
        host.window->setFixedWidth(host.label->sizeHint().width() + 40);
        // Lets the pending layout and resize events reach the label, which would otherwise still
        // have its old width.
        QApplication::processEvents();
        EXPECT_EQ(host.label->text(), c.text);
        EXPECT_FALSE(host.label->isElided());
        EXPECT_TRUE(host.label->toolTip().isEmpty());
        EXPECT_EQ(host.label->accessibleName(), c.text);
    }
}

TEST(ElidedLabel, ShortTextIsShownWholeAndANewTextIsElidedAtOnce) {
    Host host(Qt::ElideRight, QStringLiteral("notes.txt"), 160);
    EXPECT_EQ(host.label->text(), "notes.txt");
    EXPECT_FALSE(host.label->isElided());
    EXPECT_TRUE(host.label->toolTip().isEmpty());

    // The row gets a new name while its width stays.
    host.label->setFullText(kLongName);
    // No events are processed in between: with the width unchanged no resize will come, so
    // setFullText() has to shorten the text itself.
    EXPECT_TRUE(host.label->text().endsWith(QStringLiteral("…")));
    EXPECT_LE(host.drawnWidth(), host.label->contentsRect().width());
    EXPECT_EQ(host.label->toolTip(), kLongName);

    // A line break in a file name does not make a second line.
    host.label->setFullText(QStringLiteral("two\nlines"));
    EXPECT_EQ(host.label->text(), "two lines");
    // The accessible name keeps the break, so the exact file name is not lost; only the drawn text
    // has a space instead.
    EXPECT_EQ(host.label->accessibleName(), "two\nlines");
    EXPECT_EQ(host.label->sizeHint().height(), host.label->minimumSizeHint().height());
}

TEST(ElidedLabel, AsksForItsWholeTextButCanShrinkToTheEllipsis) {
    ElidedLabel label(Qt::ElideRight);
    label.setFullText(kLongName);
    const QFontMetrics metrics(label.font());
    EXPECT_GE(label.sizeHint().width(), metrics.horizontalAdvance(kLongName));
    EXPECT_EQ(label.sizeHint().height(), metrics.height());
    // The minimum lies between the width of the bare ellipsis and that of three letters with it,
    // so a narrow row can squeeze the label almost completely instead of being widened by a long
    // name.
    EXPECT_LT(label.minimumSizeHint().width(), metrics.horizontalAdvance(QStringLiteral("Qua…")));
    EXPECT_GE(label.minimumSizeHint().width(), metrics.horizontalAdvance(QStringLiteral("…")));
}
