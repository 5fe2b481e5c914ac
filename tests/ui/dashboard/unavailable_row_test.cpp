// A row of an item on a drive that is not mounted says so, instead of a locked or unlocked state nobody can act on;
// it goes back to the item's state once the engine finds the drive back.
#include "support/WindowTestSupport.h"
#include "ui/dashboard/FinderRowView.h"
#include "ui/design/StatusViews.h"

#include <gtest/gtest.h>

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
