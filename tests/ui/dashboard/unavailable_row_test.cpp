// A row of an item on a drive that is not mounted says so, instead of a locked or unlocked state nobody can act on, and
// offers no action that could only fail; it goes back to the item's state once the engine finds the drive back.
#include "support/WindowTestSupport.h"
#include "ui/dashboard/FinderRowView.h"
#include "ui/design/StatusViews.h"

#include <QAbstractButton>
#include <QMenu>

#include <gtest/gtest.h>

#include <memory>

namespace {

class UnavailableRowTest : public WindowTest {};

} // namespace

TEST_F(UnavailableRowTest, BadgeAndAccessibleNameSayUnavailable) {
    struct Case {
        bool mounted;
        QString state;
    };
    const std::vector<Case> cases = {{false, "Locked"}, {true, "Unlocked"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state.toStdString());
        ProtectedItem item;
        item.id = newItemId();
        item.originalName = "notes.txt";
        item.originalPath = "/media/usb/notes.txt";
        item.isMounted = c.mounted;
        item.isUnavailable = true;
        auto* row = new FinderRowView(item, {}, false, false);
        window.setCentralWidget(row);
        window.show();
        auto* badge = row->findChild<StatusBadge*>("statusBadge");
        EXPECT_EQ(badge->text(), "Unavailable");
        EXPECT_EQ(badge->badgeStyle(), StatusBadge::BadgeStyle::warning);
        EXPECT_EQ(row->accessibleName(), "notes.txt, unavailable");

        item.isUnavailable = false;
        row->update(item, false, false);
        EXPECT_EQ(row->findChild<StatusBadge*>("statusBadge")->text(), c.state);
        EXPECT_EQ(row->accessibleName(), "notes.txt, " + c.state.toLower());
    }
}

// The row offers what Item Details offers: nothing that could only fail. Out of reach, an item keeps the actions that
// show where it was (reveal, copy the path, Item Details), in its buttons and in its menu alike; an item whose shred
// was cut short offers the shred again and nothing else that acts on it. Back in reach, every action is there again.
TEST_F(UnavailableRowTest, OffersOnlyWhatCanWork) {
    struct Case {
        const char* what;
        bool unavailable;
        bool shredUnfinished;
        bool mounted;
        QStringList buttons;
        QStringList menu;
    };
    const QStringList shownOnly = {"revealButton", "copyPathButton"};
    const QStringList every = {"toggleLockButton", "revealButton", "copyPathButton",
                               "duplicateButton",  "removeButton", "shredButton"};
    const std::vector<Case> cases = {
        {"unavailable, locked", true, false, false, shownOnly, {"Show in File Manager", "Copy Path", "Item Details"}},
        {"unavailable, unlocked", true, false, true, shownOnly, {"Show in File Manager", "Copy Path", "Item Details"}},
        {"shred unfinished",
         false,
         true,
         false,
         shownOnly + QStringList{"shredButton"},
         {"Show in File Manager", "Copy Path", "🗑️ Secure Shred", "Item Details"}},
        {"available, locked",
         false,
         false,
         false,
         every,
         {"Show in File Manager", "Copy Path", "Duplicate as Encrypted Copy", "Unlock Item", "Remove Protection",
          "🗑️ Secure Shred", "Item Details"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProtectedItem item;
        item.id = newItemId();
        item.originalName = "notes.txt";
        item.originalPath = "/media/usb/notes.txt";
        item.isMounted = c.mounted;
        item.isUnavailable = c.unavailable;
        item.shredUnfinished = c.shredUnfinished;
        FinderRowView::Actions actions;
        actions.onShred = [](std::optional<PathObjects>) {};
        actions.onShowDetails = [] {};
        auto* row = new FinderRowView(item, actions, false, false);
        window.setCentralWidget(row);
        window.show();
        QStringList buttons;
        for (QAbstractButton* button : row->findChild<QWidget*>("actionButtons")->findChildren<QAbstractButton*>()) {
            if (button->isVisibleTo(row->findChild<QWidget*>("actionButtons")))
                buttons << button->objectName();
        }
        EXPECT_EQ(buttons, c.buttons);
        std::unique_ptr<QMenu> menu(row->buildContextMenu());
        QStringList entries;
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator())
                entries << action->text();
        }
        EXPECT_EQ(entries, c.menu);
    }
}
