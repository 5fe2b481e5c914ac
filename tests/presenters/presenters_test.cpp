/*
 * Checks the password rule as a whole, then the two presenters that ask for a password and hand it
 * to a callback. They differ in when the sheet closes: the master password sheet stays up while a
 * password is being checked and closes at once when a new one is set, while the input dialog
 * closes on confirm. In both, a show over an open sheet cancels the earlier caller.
 */
#include "engine/PasswordStrength.h"
#include "presenters/MasterPasswordDialogManager.h"
#include "presenters/PasswordInputDialogManager.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

TEST(PasswordStrength, Rule) {
    struct Case {
        const char* name;
        QString text;
        bool strong;
    };
    // Length is counted in characters as a reader sees them. "Abcde" with a combining acute, then
    // "f1", is eight code points but seven characters, so it fails; "Abcdef1" plus the joined
    // emoji family is seven and one, so it passes.
    const std::vector<Case> cases = {
        {"eight with every class", "Abcdef12", true},
        {"seven", "Abcde12", false},
        {"no upper", "abcdef12", false},
        {"no lower", "ABCDEF12", false},
        {"no digit", "Abcdefgh", false},
        {"non-ASCII upper", QString::fromUtf8("\u00c9bcdef12"), true},
        {"title-case letter counts as upper", QString::fromUtf8("\u01c5bcdef12"), true},
        {"Arabic-Indic digit", QString::fromUtf8("Abcdefg\u0663"), true},
        {"superscript two is not a decimal digit", QString::fromUtf8("Abcdefg\u00b2"), false},
        // e + combining acute is one character: seven characters in all.
        {"combining mark counts once", QString::fromUtf8("Abcde\u0301f1"), false},
        {"emoji family is one character", QString::fromUtf8("Abcdef1\U0001F468\u200D\U0001F469\u200D\U0001F467"), true},
        {"symbols and spaces allowed", "A b c 1 !", true},
        {"empty", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PasswordStrength::isStrong(c.text), c.strong) << c.name;
    // Pins the count itself: two UTF-16 units, one character.
    EXPECT_EQ(PasswordStrength::graphemeCount(QString::fromUtf8("e\u0301")), 1);
}

TEST(MasterPasswordDialogManager, ShowOrderAndModes) {
    MasterPasswordDialogManager manager;
    EXPECT_EQ(manager.title(), "Master Password Required");
    QStringList order;
    using M = MasterPasswordDialogManager;
    const std::vector<std::pair<void (M::*)(), const char*>> signalNames = {
        {&M::isPresentedChanged, "isPresented"},
        {&M::titleChanged, "title"},
        {&M::messageChanged, "message"},
        {&M::showingErrorChanged, "showingError"},
        {&M::isAuthenticatingChanged, "isAuthenticating"}};
    for (const auto& [signal, name] : signalNames)
        QObject::connect(&manager, signal, &manager, [&order, name = name] { order << name; });
    // Leaves an error standing so that the next show has one to clear; the signals this raises are
    // then dropped from the list.
    manager.showError("old");
    order.clear();
    manager.show("T", "M", nullptr, nullptr);
    // The old error is cleared only after the flag has gone up. isAuthenticating is missing
    // because show does not announce it here.
    EXPECT_EQ(order, (QStringList{"title", "message", "isPresented", "showingError"}));
    EXPECT_FALSE(manager.isPasswordSetting());
    EXPECT_EQ(manager.buttonText(), "Authenticate");

    QStringList submitted;
    manager.show(
        "T", "M", [&](const QString& p) { submitted << p; }, nullptr);
    // Passes the password on but keeps the sheet up, since the caller has yet to say whether it
    // was right.
    manager.authenticate("one");
    EXPECT_TRUE(manager.isAuthenticating());
    EXPECT_EQ(manager.buttonText(), "Authenticating...");
    manager.authenticate("ignored while authenticating");
    // Reporting an error ends the authenticating state without closing the sheet, so another
    // attempt is possible.
    manager.showError("Wrong");
    EXPECT_TRUE(manager.showingError());
    EXPECT_FALSE(manager.isAuthenticating());
    manager.clearError();
    EXPECT_FALSE(manager.showingError());
    EXPECT_EQ(manager.errorMessage(), "");
    EXPECT_EQ(submitted, QStringList{"one"});
    EXPECT_TRUE(manager.isPresented());

    // In this mode no verdict is awaited, so authenticate closes the sheet and never stays in the
    // authenticating state.
    manager.showForPasswordSetting(
        "Set", "M", [&](const QString& p) { submitted << p; }, nullptr);
    EXPECT_EQ(manager.buttonText(), "Set Password");
    manager.authenticate("new");
    EXPECT_FALSE(manager.isPresented());
    EXPECT_FALSE(manager.isAuthenticating());
    EXPECT_EQ(submitted, (QStringList{"one", "new"}));
}

TEST(MasterPasswordDialogManager, EveryPresentationEndsInOneCallback) {
    MasterPasswordDialogManager manager;
    // Separate counters show which caller was answered, not just that someone was.
    int firstCancels = 0;
    int secondCancels = 0;
    manager.show("A", "a", nullptr, [&] { ++firstCancels; });
    manager.show("B", "b", nullptr, [&] { ++secondCancels; }); // replaces a sheet that is still up
    EXPECT_EQ(firstCancels, 1);
    EXPECT_TRUE(manager.isPresented());
    EXPECT_EQ(manager.title(), "B");
    manager.cancel();
    manager.cancel(); // Esc after Cancel: the sheet is already gone
    EXPECT_EQ(secondCancels, 1);
    EXPECT_EQ(firstCancels, 1);
    EXPECT_FALSE(manager.isPresented());

    // A caller that closes the sheet itself gets no callback from a later show.
    manager.show("C", "c", nullptr, [&] { ++firstCancels; });
    // Lowers the flag without calling back. The show of D then finds no open sheet to cancel, so
    // the count stays at the 1 that came from A.
    manager.setIsPresented(false);
    manager.show("D", "d", nullptr, nullptr);
    EXPECT_EQ(firstCancels, 1);
}

TEST(PasswordInputDialogManager, ButtonsLowerTheFlagThenCallBackOnce) {
    PasswordInputDialogManager manager;
    EXPECT_TRUE(manager.requiresConfirmation());
    // Flag changes and callbacks go into one list, which makes their relative order checkable.
    QStringList events;
    QObject::connect(&manager, &PasswordInputDialogManager::isPresentedChanged, &manager,
                     [&] { events << (manager.isPresented() ? "up" : "down"); });
    manager.show(
        "Password Required", "Enter", false, [&](const QString& p) { events << "confirm:" + p; },
        [&] { events << "cancel"; });
    EXPECT_FALSE(manager.requiresConfirmation());
    // The accent and the trailing space must arrive unchanged: a password is not trimmed. The
    // second confirm finds the sheet closed and adds nothing.
    manager.confirm("caf\u00e9 ");
    manager.confirm("again");
    EXPECT_EQ(events, (QStringList{"up", "down", "confirm:caf\u00e9 "}));

    events.clear();
    manager.show("T", "M", true, nullptr, [&] { events << "first cancel"; });
    manager.show("T2", "M2", true, nullptr, [&] { events << "second cancel"; });
    manager.cancel();
    manager.cancel();
    // The second show accounts for "down", "first cancel" and "up"; the first cancel call adds the
    // last two entries and the repeated one none.
    EXPECT_EQ(events, (QStringList{"up", "down", "first cancel", "up", "down", "second cancel"}));

    // Unset callbacks only close.
    manager.show("T", "M", true, nullptr, nullptr);
    manager.confirm("x");
    EXPECT_FALSE(manager.isPresented());
    EXPECT_EQ(manager.title(), "T"); // texts stay after closing
}
