/*
 * Checks that secrets stored through KeychainManager are replaced, read back and removed as
 * expected, and that failures come back as readable text. Calls that must succeed are awaited
 * directly; where the outcome itself is judged, errorOf turns it into a string to compare.
 * itemsFor asks the keyring through a separate program, so it can see duplicates that a read would
 * hide. Failures are brought about by absent entries, undecodable bytes, armed fault points and a
 * private D-Bus with no keyring on it, while the last test builds the errors directly.
 */
#include "engine/KeychainManager.h"
#include "platform/base/FaultPoints.h"
#include "platform/store/SecretStore.h"
#include "platform/store/SettingsStore.h"
#include "support/Await.h"
#include "support/TestEnvironment.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// Success gives a marker string instead of an empty one, so an error with an empty message can't
// pass for success. Only AppError is turned into text; another exception type passes through to
// the test.
template <typename T> QString errorOf(QCoro::Task<T>&& task) {
    try {
        await(std::move(task));
    } catch (const AppError& error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

// How many secrets the keyring holds for one account of our service (checked from outside the app).
int itemsFor(const QString& service, const QString& account) {
    QProcess tool;
    // Both output streams are read as one, so the count doesn't depend on which of them the tool
    // prints a line to.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start("secret-tool", {"search", "--all", "--unlock", "server", service, "user", account});
    tool.waitForFinished(10000);
    int count = 0;
    // Each entry found prints one line starting with "secret = ", so two entries for an account
    // give 2. If the tool can't be started there is no output and the count is 0, which fails the
    // callers that expect 1.
    for (const QByteArray& line : tool.readAll().split('\n'))
        count += line.startsWith("secret = ") ? 1 : 0;
    return count;
}

} // namespace

TEST(KeychainManager, StoreReplacesAndReadsBack) {
    KeychainManager keychain;
    EXPECT_TRUE(keychain.serviceName().startsWith("com.dorvanti.cobaltwren.test-"));
    await(keychain.storePassword("first", "ITEM-1"));
    // Same account as the line before, so this must overwrite; the non-ASCII letter also checks
    // that text survives the trip through bytes.
    await(keychain.storePassword("second p\u00e4ss", "ITEM-1"));
    EXPECT_EQ(await(keychain.retrievePassword("ITEM-1")), "second p\u00e4ss");
    // Reading back alone wouldn't show whether the first password still lies beside the second;
    // the count does.
    EXPECT_EQ(itemsFor(keychain.serviceName(), "ITEM-1"), 1);

    await(keychain.storeTouchIDKey("ITEM-1"));
    const QString firstKey = await(keychain.retrieveTouchIDKey("ITEM-1"));
    // The caller passes no key, so each store has to make a new one, and the second must take the
    // first one's place.
    await(keychain.storeTouchIDKey("ITEM-1"));
    const QString secondKey = await(keychain.retrieveTouchIDKey("ITEM-1"));
    EXPECT_EQ(secondKey.size(), 36);
    EXPECT_NE(firstKey, secondKey);
    // The key has an account name of its own, with a suffix, so it doesn't overwrite the password
    // of the same item.
    EXPECT_EQ(itemsFor(keychain.serviceName(), "ITEM-1_touchid"), 1);

    await(keychain.storeMasterPassword("Master1234"));
    EXPECT_EQ(await(keychain.retrieveMasterPassword()), "Master1234");
    await(keychain.storeGoogleDriveToken("token"));
    EXPECT_EQ(await(keychain.retrieveGoogleDriveToken()), "token");
}

TEST(KeychainManager, MissingEntriesAndRemovals) {
    KeychainManager keychain;
    EXPECT_EQ(errorOf(keychain.retrievePassword("NEVER-STORED")),
              "Could not read the secret from the keyring: the keyring holds no entry for it.");
    // Holds only if no master password is left from another test, such as the one above that
    // stores "Master1234".
    EXPECT_EQ(errorOf(keychain.retrieveMasterPassword()),
              "Could not read the secret from the keyring: the keyring holds no entry for it.");

    // Nothing stored, then only the password: both succeed.
    EXPECT_EQ(errorOf(keychain.removeCredentials("ITEM-2")), "<no error>");
    await(keychain.storePassword("pw", "ITEM-2"));
    // The item has a password but no Touch ID key; the absent half must not turn the removal into
    // an error.
    EXPECT_EQ(errorOf(keychain.removeCredentials("ITEM-2")), "<no error>");
    EXPECT_EQ(errorOf(keychain.retrievePassword("ITEM-2")),
              "Could not read the secret from the keyring: the keyring holds no entry for it.");

    await(keychain.storePassword("pw", "ITEM-3"));
    await(keychain.storeTouchIDKey("ITEM-3"));
    await(keychain.removeCredentials("ITEM-3"));
    EXPECT_EQ(errorOf(keychain.retrieveTouchIDKey("ITEM-3")),
              "Could not read the secret from the keyring: the keyring holds no entry for it.");

    EXPECT_EQ(errorOf(keychain.removeMasterPassword()), "<no error>");
    EXPECT_EQ(errorOf(keychain.removeGoogleDriveToken()), "<no error>");
}

TEST(KeychainManager, NonUtf8DataIsInvalid) {
    KeychainManager keychain;
    // Written through SecretStore directly, because storePassword takes text and couldn't produce
    // these bytes: 0xff never occurs in UTF-8.
    const auto written =
        await(SecretStore::write(keychain.serviceName(), "ITEM-4", QByteArray("\xff\xfe\x80 not utf-8", 14)));
    ASSERT_EQ(written.status, SecretStore::Status::ok);
    EXPECT_EQ(errorOf(keychain.retrievePassword("ITEM-4")), "The secret in the keyring is not valid text.");
}

TEST(KeychainManager, BackendFailuresKeepTheOldSecret) {
    KeychainManager keychain;
    await(keychain.storeMasterPassword("Old12345"));
    FaultPoints::arm("secret.write");
    EXPECT_EQ(errorOf(keychain.storeMasterPassword("New12345")),
              "Could not save the secret in the keyring: "
              "no keyring answered: it is missing, or locked. Unlock it (in Passwords and Keys, or KWallet Manager), "
              "or install gnome-keyring or KWallet if there is none, then try again.");
    FaultPoints::arm("secret.delete");
    // Nothing is stored for "X", which without the fault would count as a successful removal, so
    // this error can only come from the backend.
    EXPECT_EQ(errorOf(keychain.removeCredentials("X")),
              "Could not delete the secret from the keyring: "
              "no keyring answered: it is missing, or locked. Unlock it (in Passwords and Keys, or KWallet Manager), "
              "or install gnome-keyring or KWallet if there is none, then try again.");
    // The faults must be off before the read, which shows that the failed write left the earlier
    // password in place.
    FaultPoints::disarmAll();
    EXPECT_EQ(await(keychain.retrieveMasterPassword()), "Old12345");
}

// With no Secret Service on the bus the keychain fails at once and writes the secret nowhere.
TEST(KeychainManager, NoSecretServiceFailsQuicklyAndWritesNoFile) {
    const QString config = TestEnvironment::root() + "/bus.conf";
    TestEnvironment::writeFile(config,
                               R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>)");
    // The configuration names no service directories, so this bus can't start a keyring on demand.
    // With --nofork the daemon stays our child process, and kill() below reaches it.
    QProcess bus;
    bus.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address=1"});
    ASSERT_TRUE(bus.waitForReadyRead(10000));
    const QByteArray address = bus.readLine().trimmed();
    ASSERT_FALSE(address.isEmpty());
    // Has to be set before the first keychain call, which should look for the keyring on this bus
    // and not on the session's own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    KeychainManager keychain;
    QElapsedTimer timer;
    timer.start();
    const QString error = errorOf(keychain.storePassword("secret-value-xyz", "ITEM-5"));
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_TRUE(error.startsWith("Could not save the secret in the keyring: ")) << error.toStdString();
    EXPECT_TRUE(
        errorOf(keychain.retrievePassword("ITEM-5")).startsWith("Could not read the secret from the keyring: "));

    // Hidden files and subfolders are included, so a fallback copy in a dot file under the test
    // root would be found too.
    QDirIterator it(TestEnvironment::root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        EXPECT_FALSE(TestEnvironment::readFile(path).contains("secret-value-xyz")) << path.toStdString();
    }
    bus.kill();
    bus.waitForFinished();
}

// Every answer of the keyring is told in words: which keyring state stands in the way and what to do, never a status
// number or the other platform's word.
TEST(KeychainManager, FailuresSayWhatTheKeyringAnsweredAndWhatToDo) {
    struct Case {
        KeychainError error;
        const char* says;
    };
    const std::vector<Case> cases = {
        {KeychainError::saveFailed(KeychainError::notAvailable), "missing, or locked"},
        {KeychainError::saveFailed(KeychainError::badParameter), "install gnome-keyring or KWallet"},
        {KeychainError::retrieveFailed(KeychainError::authFailed), "the keyring is locked. Unlock it"},
        {KeychainError::deleteFailed(KeychainError::userCanceled), "Unlock it when it asks"},
        {KeychainError::retrieveFailed(KeychainError::itemNotFound), "holds no entry"},
        {KeychainError::invalidData(), "not valid text"},
    };
    for (const Case& c : cases) {
        const QString message = c.error.message();
        EXPECT_TRUE(message.contains(QLatin1String(c.says))) << message.toStdString();
        EXPECT_TRUE(message.contains(QLatin1String("keyring"))) << message.toStdString();
        EXPECT_FALSE(message.contains(QLatin1String("keychain"), Qt::CaseInsensitive)) << message.toStdString();
        // A single digit anywhere fails the message, so a status number can't slip in, with or
        // without a sign.
        EXPECT_FALSE(message.contains(QRegularExpression(QStringLiteral("-?[0-9]")))) << message.toStdString();
    }
    // The number is kept out of the message but stays available to code through status().
    EXPECT_EQ(KeychainError::saveFailed(KeychainError::notAvailable).status(), KeychainError::notAvailable);
}
