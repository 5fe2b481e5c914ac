/*
 * Feeds lists of progress records to the strip and compares what its lines then display. The
 * fixture puts one strip in a window, and shown() turns the strip's child widgets, looked up by
 * object name, into plain values. Two table tests run their rows through that same strip, calling
 * setProtects() and then shown(), so a row also covers the change from the row before it. The last
 * test leaves shown() aside and measures the label and the bar once the layout has settled.
 */
#include "ui/dashboard/ProtectProgressStrip.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QProgressBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using Progress = OstrevelManager::ProtectProgress;

// The strip in a shown window of dashboard width.
class ProtectProgressStripTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected texts hold a decimal point and grouping commas, as in "1,000,000 items", so
        // the locale has to be fixed before the strip formats anything. The default applies to the
        // whole process and stays set after the test.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        window.resize(1200, 200);
        auto* layout = new QVBoxLayout(&window);
        // Created without a parent: addWidget() hands it to the window, which deletes it. The
        // fixture's pointer owns nothing.
        strip = new ProtectProgressStrip;
        layout->addWidget(strip);
        layout->addStretch(1);
        window.show();
    }

    // What one line shows.
    struct Shown {
        QString text;
        bool spinner;
        // In thousandths of the whole: 200 MB of 800 MB reads 250.
        int bar; // -1 when not shown
        // Empty when the size label is hidden.
        QString size;
    };

    // The lines, top to bottom.
    QList<Shown> shown() {
        QList<QWidget*> lines;
        for (int i = 0; i < strip->layout()->count(); ++i) {
            // The layout gives the order on screen, which the order of child objects need not
            // match. Spacers have no widget and are passed over.
            if (QWidget* line = strip->layout()->itemAt(i)->widget())
                lines << line;
        }
        // A line taken out of the layout but still a child of the strip makes these counts differ.
        // It has to be an EXPECT, because an ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(lines.size(),
                  strip->findChildren<QWidget*>("protectProgressLine", Qt::FindDirectChildrenOnly).size());
        QList<Shown> result;
        for (QWidget* line : lines) {
            auto* text = line->findChild<QLabel*>("protectProgressText");
            auto* bar = line->findChild<QProgressBar*>("protectProgressBar");
            auto* size = line->findChild<QLabel*>("protectProgressSize");
            // Asks whether the bar would show if its line did, so the answer does not depend on
            // the strip or the window being visible. A hidden bar becomes -1 because 0 is a real
            // reading.
            const bool barShown = bar->isVisibleTo(line);
            result << Shown{text->text(), line->findChild<QWidget*>("protectProgressSpinner")->isVisibleTo(line),
                            barShown ? bar->value() : -1, size->isVisibleTo(line) ? size->text() : QString()};
        }
        return result;
    }

    QWidget window;
    ProtectProgressStrip* strip = nullptr;
};

} // namespace

// One line per protect under way, in the engine's order: a spinner while the size is not known, then the share
// sealed; the strip is gone once none runs.
TEST_F(ProtectProgressStripTest, FollowsTheProtectsUnderWay) {
    const QString folder = "/home/u/Pictures/Holiday";
    const QString file = "/home/u/Videos/film.mkv";
    // Sizes are decimal: 200 * mb has to read "200.0 MB".
    const qint64 mb = 1000 * 1000;
    struct Step {
        const char* name;
        QList<Progress> protects;
        QList<Shown> expected;
    };
    // A record gives path, name, bytes done and bytes in total. A total of 0 brings the spinner;
    // otherwise the bar is done * 1000 / total, so 600 of 800 MB gives 750. The steps build on one
    // another: a line is added, changes from spinner to bar, and goes while its neighbour stays.
    const std::vector<Step> steps = {
        {"none yet", {}, {}},
        {"a folder not looked at yet",
         {{folder, "Holiday", 0, 0}},
         {{"Protecting \u2068Holiday\u2069...", true, -1, ""}}},
        {"a file a quarter sealed beside it",
         {{folder, "Holiday", 0, 0}, {file, "film.mkv", 200 * mb, 800 * mb}},
         {{"Protecting \u2068Holiday\u2069...", true, -1, ""},
          {"Protecting \u2068film.mkv\u2069...", false, 250, "200.0 MB of 800.0 MB"}}},
        {"the folder's size known, the file further",
         {{folder, "Holiday", 3 * mb, 12 * mb}, {file, "film.mkv", 600 * mb, 800 * mb}},
         {{"Protecting \u2068Holiday\u2069...", false, 250, "3.0 MB of 12.0 MB"},
          {"Protecting \u2068film.mkv\u2069...", false, 750, "600.0 MB of 800.0 MB"}}},
        {"the folder done",
         {{file, "film.mkv", 800 * mb, 800 * mb}},
         {{"Protecting \u2068film.mkv\u2069...", false, 1000, "800.0 MB of 800.0 MB"}}},
        {"all done", {}, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        strip->setProtects(step.protects);
        // isVisible() also needs the window to be on screen, which SetUp() sees to.
        EXPECT_EQ(strip->isVisible(), !step.expected.isEmpty());
        const QList<Shown> lines = shown();
        // Stops here on a mismatch, since the loop below indexes both lists by the same number.
        ASSERT_EQ(lines.size(), step.expected.size());
        for (int i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(lines[i].text, step.expected[i].text);
            EXPECT_EQ(lines[i].spinner, step.expected[i].spinner);
            EXPECT_EQ(lines[i].bar, step.expected[i].bar);
            EXPECT_EQ(lines[i].size, step.expected[i].size);
        }
    }
}

// A folder's entries weigh on its bar beside its bytes, each as 4096 bytes: a tree of empty files moves by them and
// counts items; a file moves by its bytes alone.
TEST_F(ProtectProgressStripTest, FoldersMoveByTheirEntries) {
    const qint64 mb = 1000 * 1000;
    const qint64 page = 4096;
    struct Case {
        const char* name;
        Progress progress;
        bool spinner;
        int bar;
        QString size;
    };
    // The two last numbers of a record are entries done and entries in total. For 200 of 300 pages
    // and 50 of 100 entries the bar is (200 + 50) / (300 + 100), or 625; with no bytes done and
    // 100 of 100 entries it is 100 / 400, or 250. The text counts items only when there are no
    // bytes to count, and 1200 of 1000 entries is held at the total in both bar and text.
    const std::vector<Case> cases = {
        {"a file", {"/home/u/film.mkv", "film.mkv", 200 * mb, 800 * mb}, false, 250, "200.0 MB of 800.0 MB"},
        {"an empty file", {"/home/u/empty.txt", "empty.txt", 0, 0}, true, -1, ""},
        {"empty files, walked", {"/home/u/Empties", "Empties", 0, 0, 0, 1000000}, false, 0, "0 of 1,000,000 items"},
        {"empty files, a quarter archived",
         {"/home/u/Empties", "Empties", 0, 0, 250000, 1000000},
         false,
         250,
         "250,000 of 1,000,000 items"},
        {"empty files, all archived",
         {"/home/u/Empties", "Empties", 0, 0, 1000000, 1000000},
         false,
         1000,
         "1,000,000 of 1,000,000 items"},
        {"empty files, more archived than walked",
         {"/home/u/Empties", "Empties", 0, 0, 1200, 1000},
         false,
         1000,
         "1,000 of 1,000 items"},
        {"a folder's bytes before its entries",
         {"/home/u/Mixed", "Mixed", 0, 300 * page},
         false,
         0,
         "0 bytes of 1.2 MB"},
        {"a folder's bytes and entries",
         {"/home/u/Mixed", "Mixed", 200 * page, 300 * page, 50, 100},
         false,
         625,
         "819.2 kB of 1.2 MB"},
        {"a folder's entries ahead of its bytes",
         {"/home/u/Mixed", "Mixed", 0, 300 * page, 100, 100},
         false,
         250,
         "0 bytes of 1.2 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the list of the case before. The "Mixed" cases go 0, 625, 250, so the bar has
        // to follow a lower value down as well.
        strip->setProtects({c.progress});
        const QList<Shown> lines = shown();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0].spinner, c.spinner);
        EXPECT_EQ(lines[0].bar, c.bar);
        EXPECT_EQ(lines[0].size, c.size);
    }
}

// A name too long for the line is shortened in its middle, both ends kept; the tooltip has all of it.
TEST_F(ProtectProgressStripTest, ALongNameIsShortenedNotCut) {
    // 439 characters, too wide for the 1200 pixel window at ordinary font sizes.
    const QString name = "Quarterly " + QString("report ").repeated(60) + "final.pdf";
    strip->setProtects({{"/home/u/" + name, name, 10, 100}});
    auto* label = strip->findChild<QLabel*>("protectProgressText");
    ASSERT_NE(label, nullptr);
    // The label can only be fitted once it has its final width, so pending layout work and posted
    // events are run before its text is read.
    window.layout()->activate();
    QApplication::processEvents();
    const QString text = label->text();
    // Both isolation marks have to survive the shortening: without the closing one, the dots after
    // the name would fall inside the isolated run.
    EXPECT_TRUE(text.startsWith("Protecting \u2068Quarterly")) << qPrintable(text);
    EXPECT_TRUE(text.endsWith("final.pdf\u2069...")) << qPrintable(text);
    // The ellipsis character comes from the shortening; the three full stops at the end belong to
    // the sentence.
    EXPECT_TRUE(text.contains(QChar(0x2026)));
    // Measured in the label's own font, so the check holds whatever font the machine has.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(text), label->width());
    EXPECT_EQ(label->toolTip(), "Protecting \u2068" + name + "\u2069...");
    // A screen reader gets the name without its isolation marks.
    EXPECT_EQ(label->accessibleName(), "Protecting " + name + "...");
    // The bar keeps its place on the line.
    auto* bar = strip->findChild<QProgressBar*>("protectProgressBar");
    EXPECT_GT(bar->width(), 0);
    EXPECT_LE(bar->geometry().right(), strip->width());
}
