// The two ways a request comes from outside: the "cobaltwren:" link, read on its raw text, and the pending-action
// record in the shared store, taken by rename, asked about when fresh and put back when it is not a record.
#include "app/FileManagerRequests.h"
#include "app/LinkRequestSheet.h"
#include "app/NotificationCenter.h"
#include "app/OstrevelApp.h"
#include "platform/store/AppGroupStore.h"
#include "support/Await.h"
#include "support/TestClock.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>

namespace {

// The path as the file manager's helper sends it: percent-encoded, then once more.
QString encodedTwice(const QString& path) {
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(QUrl::toPercentEncoding(path))));
}

QString link(const QString& host, const QString& path) {
    return QStringLiteral("cobaltwren://") + host + QStringLiteral("?path=") + encodedTwice(path);
}

} // namespace

TEST(FileManagerUrl, ReadsSchemeHostAndTheFirstPathOnTheRawText) {
    struct Case {
        const char* what;
        QString url;
        std::optional<QString> host; // nullopt: the link is dropped
        QString path;
        QByteArray undecodable = {}; // the path's bytes when they are not valid UTF-8
    };
    const QString file = QStringLiteral("/tmp/docs/report.txt");
    // A name that looks encoded already, with a plus and an ampersand: only the double decoding gives it back.
    const QString tricky = QStringLiteral("/tmp/docs/a%41 b+c&d.txt");
    const std::vector<Case> cases = {
        {"plain request", link("protect", file), QStringLiteral("protect"), file},
        {"scheme in other case", QStringLiteral("Cobaltwren://protect?path=") + encodedTwice(file), std::nullopt, {}},
        {"scheme in capitals", QStringLiteral("COBALTWREN://lock?path=") + encodedTwice(file), std::nullopt, {}},
        {"other scheme", QStringLiteral("file://protect?path=") + encodedTwice(file), std::nullopt, {}},
        // Read as written: not a request word, so it only brings the application forward.
        {"host in capitals", link("PROTECT", file), QStringLiteral("PROTECT"), file},
        {"user and port ignored", QStringLiteral("cobaltwren://me:secret@unlock:8080?path=") + encodedTwice(file),
         QStringLiteral("unlock"), file},
        {"first path wins", link("lock", file) + QStringLiteral("&path=") + encodedTwice(QStringLiteral("/tmp/other")),
         QStringLiteral("lock"), file},
        {"other items ignored", QStringLiteral("cobaltwren://lock?x=1&path=") + encodedTwice(file) + "#top",
         QStringLiteral("lock"), file},
        {"first path without a value",
         QStringLiteral("cobaltwren://lock?path&path=") + encodedTwice(file),
         std::nullopt,
         {}},
        {"no query", QStringLiteral("cobaltwren://lock"), std::nullopt, {}},
        {"empty value", QStringLiteral("cobaltwren://lock?path="), std::nullopt, {}},
        {"bad escape after the first decoding", QStringLiteral("cobaltwren://shred?path=%25zz"), std::nullopt, {}},
        {"bad escape at once", QStringLiteral("cobaltwren://shred?path=%zz"), std::nullopt, {}},
        // Not text, but a path: read as bytes, so that the user can be told.
        {"not UTF-8 after decoding",
         QStringLiteral("cobaltwren://shred?path=%252Ftmp%252F%25FF"),
         QStringLiteral("shred"),
         {},
         "/tmp/\xff"},
        {"Latin-1 and a surrogate",
         QStringLiteral("cobaltwren://lock?path=%252Fa%252Fcaf%25E9%252F%25ED%25A0%2580"),
         QStringLiteral("lock"),
         {},
         "/a/caf\xe9/\xed\xa0\x80"},
        {"not UTF-8, climbing", QStringLiteral("cobaltwren://shred?path=%252F%25FF%252F..%252Fx"), std::nullopt, {}},
        {"not UTF-8, relative", QStringLiteral("cobaltwren://shred?path=%25FF%252Fx"), std::nullopt, {}},
        {"not UTF-8, double slash", QStringLiteral("cobaltwren://shred?path=%252F%25FF%252F%252Fx"), std::nullopt, {}},
        {"not UTF-8, trailing slash", QStringLiteral("cobaltwren://shred?path=%252F%25FF%252F"), std::nullopt, {}},
        {"not UTF-8, NUL", QStringLiteral("cobaltwren://shred?path=%252F%25FF%2500"), std::nullopt, {}},
        // A token is an item like any other: ignored.
        {"token after the path", link("unlock", file) + QStringLiteral("&token=ab12"), QStringLiteral("unlock"), file},
        {"token before the path", QStringLiteral("cobaltwren://unlock?token=ab12&path=") + encodedTwice(file),
         QStringLiteral("unlock"), file},
        {"token with a bad escape", link("unlock", file) + QStringLiteral("&token=%zz"), QStringLiteral("unlock"),
         file},
        {"token alone", QStringLiteral("cobaltwren://unlock?token=ab12"), std::nullopt, {}},
        {"name that looks encoded", link("shred", tricky), QStringLiteral("shred"), tricky},
        {"relative path", link("shred", QStringLiteral("tmp/docs")), std::nullopt, {}},
        {"climbing path", link("shred", QStringLiteral("/tmp/docs/../../etc")), std::nullopt, {}},
        {"double slash", link("shred", QStringLiteral("//tmp/docs")), std::nullopt, {}},
        {"trailing slash", link("shred", QStringLiteral("/tmp/docs/")), std::nullopt, {}},
        {"dot component", link("shred", QStringLiteral("/tmp/./docs")), std::nullopt, {}},
        {"encoded NUL", QStringLiteral("cobaltwren://shred?path=%252Ftmp%2500x"), std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto request = FileManagerRequests::parseUrl(c.url);
        ASSERT_EQ(request.has_value(), c.host.has_value()) << qPrintable(c.url);
        if (request) {
            EXPECT_EQ(request->host, *c.host);
            EXPECT_EQ(request->path, c.path);
            EXPECT_EQ(request->undecodablePath, c.undecodable);
        }
    }
    EXPECT_FALSE(FileManagerRequests::isRequestWord(QStringLiteral("PROTECT")));
    EXPECT_TRUE(FileManagerRequests::isRequestWord(QStringLiteral("shred")));
}

TEST(FileManagerRecord, FreshStaleAndMalformedRecords) {
    using Verdict = FileManagerRequests::RecordReading::Verdict;
    const double now = 1'765'000'000.0;
    const auto record = [](const char* timestamp, const char* path = "/tmp/a.txt") {
        return QStringLiteral(R"({"action":"shred","path":"%1","timestamp":%2})")
            .arg(QLatin1String(path), QLatin1String(timestamp))
            .toUtf8();
    };
    struct Case {
        const char* what;
        QByteArray data;
        Verdict verdict;
    };
    const std::vector<Case> cases = {
        {"29 s old", record("1764999971"), Verdict::fresh},
        {"29.9 s old", record("1764999970.1"), Verdict::fresh},
        {"30 s old", record("1764999970"), Verdict::stale},
        {"from the future", record("1765000100"), Verdict::fresh},
        {"relative path", record("1764999990", "docs/a.txt"), Verdict::unusable},
        {"no timestamp", R"({"action":"shred","path":"/tmp/a.txt"})", Verdict::malformed},
        {"timestamp as text", record("\"1764999990\""), Verdict::malformed},
        {"action as number", R"({"action":3,"path":"/tmp/a.txt","timestamp":1764999990})", Verdict::malformed},
        {"not JSON", "action=shred", Verdict::malformed},
        {"a list", R"(["shred","/tmp/a.txt",1764999990])", Verdict::malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FileManagerRequests::readRecord(c.data, now).verdict, c.verdict);
    }
}

namespace {

// A fixed "now" with shrunken waits.
class FixedClock : public FastClock {
public:
    QDateTime now() const override { return QDateTime::fromSecsSinceEpoch(1'765'000'000); }
};

class PendingActionTest : public ::testing::Test {
protected:
    void SetUp() override {
        connection = QObject::connect(&NotificationCenter::defaultCenter(), &NotificationCenter::posted,
                                      [this](const QString& name, const QVariantMap& info) {
                                          if (name == QLatin1String(NotificationCenter::handleFinderAction))
                                              posted << info;
                                      });
    }
    void TearDown() override { QObject::disconnect(connection); }

    static QString recordPath() { return AppGroupStore::shared().folder() + QStringLiteral("/PendingAction"); }
    static void write(const QByteArray& data) {
        AppGroupStore::shared().setData(QStringLiteral("PendingAction"), data);
    }
    static QByteArray shredRecord(double age, const QString& word = QStringLiteral("shred")) {
        return QStringLiteral(R"({"action":"%1","path":"/tmp/a b.txt","timestamp":%2})")
            .arg(word)
            .arg(1'765'000'000.0 - age, 0, 'f', 1)
            .toUtf8();
    }
    // Nothing but the record itself is left in the store's folder (no claimed copies).
    static QStringList storeFiles() {
        return QDir(AppGroupStore::shared().folder()).entryList(QDir::Files | QDir::Hidden);
    }

    FixedClock clock;
    ScopedClock scoped{clock};
    OstrevelApp app;
    QList<QVariantMap> posted;
    QMetaObject::Connection connection;
};

} // namespace

TEST_F(PendingActionTest, ActsOnFreshRecordsOnceAndLeavesMalformedOnesUntouched) {
    struct Case {
        const char* what;
        QByteArray data;
        bool acted;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"29 s old", shredRecord(29), true, true},
        {"30 s old", shredRecord(30), false, true},
        {"from the future", shredRecord(-100), true, true},
        {"not a request word", shredRecord(5, QStringLiteral("Shred")), false, true},
        {"relative path", R"({"action":"shred","path":"a.txt","timestamp":1765000000})", false, true},
        {"no timestamp", R"({"action":"shred","path":"/tmp/a b.txt"})", false, false},
        {"timestamp as text", R"({"action":"shred","path":"/tmp/a b.txt","timestamp":"1765000000"})", false, false},
        {"not JSON", "\x01\x02 not json", false, false},
    };
    auto& ask = LinkRequestPrompt::shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        posted.clear();
        write(c.data);
        // A timer tick and an activation right after each other.
        app.checkForPendingActions();
        app.checkForPendingActions();
        // Any program of the user's can write the record: a fresh one is asked about first, as a link is, and once.
        if (c.acted) {
            ASSERT_TRUE(eventually([&] { return ask.isPresented(); }));
            EXPECT_TRUE(posted.isEmpty());
            ask.confirm();
            ASSERT_TRUE(eventually([&] { return !posted.isEmpty(); }));
        }
        QTest::qWait(30);
        EXPECT_FALSE(ask.isPresented());
        EXPECT_EQ(posted.size(), c.acted ? 1 : 0);
        if (c.acted) {
            EXPECT_EQ(posted.first().value("action"), QVariant(QStringLiteral("shred")));
            EXPECT_EQ(posted.first().value("path"), QVariant(QStringLiteral("/tmp/a b.txt")));
        }
        if (c.removed) {
            EXPECT_TRUE(storeFiles().isEmpty()) << qPrintable(storeFiles().join(", "));
        } else {
            // Left exactly as the writer left it, for the writer to replace.
            EXPECT_EQ(storeFiles(), QStringList{QStringLiteral("PendingAction")});
            EXPECT_EQ(TestEnvironment::readFile(recordPath()), c.data);
        }
        QFile::remove(recordPath());
    }
}

TEST_F(PendingActionTest, DispatchWaitsForAQueuePassAndHalfASecond) {
    auto& ask = LinkRequestPrompt::shared();
    write(shredRecord(1));
    app.checkForPendingActions();
    // Taken at once, asked about only after the event loop has turned; Cancel hands nothing on.
    EXPECT_FALSE(QFile::exists(recordPath()));
    EXPECT_FALSE(ask.isPresented());
    ASSERT_TRUE(eventually([&] { return ask.isPresented(); }));
    ask.cancel();
    QTest::qWait(30);
    EXPECT_TRUE(posted.isEmpty());
}

TEST(AppGroupClaim, ARecordWrittenDuringAClaimSurvives) {
    AppGroupStore store(TestEnvironment::scratch("group"));
    const QString key = QStringLiteral("PendingAction");

    // Taken, then a new record arrives before the taken one is dropped: the new one stays.
    store.setData(key, "first");
    auto claimed = store.claimForReview(key);
    ASSERT_TRUE(claimed.has_value());
    EXPECT_EQ(claimed->data, "first");
    EXPECT_FALSE(store.claimForReview(key).has_value()); // a second reader gets nothing
    store.setData(key, "second");
    store.discard(*claimed);
    EXPECT_EQ(store.data(key), std::optional<QByteArray>("second"));

    // Put back: restored when nothing came meanwhile, dropped when a newer record did.
    claimed = store.claimForReview(key);
    ASSERT_TRUE(claimed.has_value());
    store.putBack(*claimed);
    EXPECT_EQ(store.data(key), std::optional<QByteArray>("second"));
    claimed = store.claimForReview(key);
    ASSERT_TRUE(claimed.has_value());
    store.setData(key, "third");
    store.putBack(*claimed);
    EXPECT_EQ(store.data(key), std::optional<QByteArray>("third"));
    EXPECT_EQ(QDir(store.folder()).entryList(QDir::Files | QDir::Hidden), QStringList{key});
}
