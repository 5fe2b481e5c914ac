// The popover's row of an item on a drive that is not mounted says so instead of "Unlocked" or "Locked".
#include "app/MenuBarView.h"
#include "engine/ProtectedItem.h"

#include <QLabel>

#include <gtest/gtest.h>

TEST(UnavailableMenuRow, StateBadgeSaysUnavailable) {
    for (const bool mounted : {false, true}) {
        ProtectedItem item;
        item.id = newItemId();
        item.originalName = "notes.txt";
        item.originalPath = "/media/usb/notes.txt";
        item.isMounted = mounted;
        item.isUnavailable = true;
        const MenuBarItemRow unavailable(item, [] {});
        EXPECT_EQ(unavailable.findChild<QLabel*>("stateBadge")->text(), "Unavailable");
        item.isUnavailable = false;
        const MenuBarItemRow available(item, [] {});
        EXPECT_EQ(available.findChild<QLabel*>("stateBadge")->text(), mounted ? "Unlocked" : "Locked");
    }
}
