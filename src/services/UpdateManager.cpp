/*
 * Checks a JSON feed for a newer release and publishes the result as observable state.
 * performUpdateCheck() drives the whole path: it fetches the feed, decodes it strictly, compares
 * the version with the running one, then records the offer and the time of the check. Failures
 * along the way are thrown and end up as the check's error text. The time is kept in the settings
 * store and spaces out background checks. State changes go through setters that signal only when a
 * value differs.
 */
#include "services/UpdateManager.h"

#include "BuildSettings.h"
#include "platform/base/Clock.h"
#include "platform/base/ExitOrder.h"
#include "platform/store/SettingsStore.h"
#include "services/StoredDate.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

using namespace std::chrono_literals;

namespace {

// The feed is read strictly: every member present with its type, else the check fails with what was wrong.
class FeedReader {
public:
    static UpdateInfo decode(const QByteArray& body) {
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
        if (parseError.error != QJsonParseError::NoError)
            throw AppError(QStringLiteral("The data couldn't be read because it isn't valid JSON (%1 at offset %2).")
                               .arg(parseError.errorString())
                               .arg(parseError.offset));
        if (!document.isObject())
            throw AppError(QStringLiteral("The data couldn't be read because the top level is not an object."));
        const QJsonObject root = document.object();
        // No path is passed here, so a failure names "app"; the members read below carry the
        // "app." prefix, as in "app.version".
        const QJsonObject app =
            member(root, QStringLiteral("app"), QJsonValue::Object, QStringLiteral("an object")).toObject();
        UpdateInfo info;
        info.version = text(app, QStringLiteral("version"));
        info.downloadURL = text(app, QStringLiteral("download_url"));
        info.releaseNotes = text(app, QStringLiteral("release_notes"));
        info.publishedAt = text(app, QStringLiteral("published_at"));
        info.isPrerelease = member(app, QStringLiteral("is_prerelease"), QJsonValue::Bool, QStringLiteral("a boolean"),
                                   QStringLiteral("app."))
                                .toBool();
        return info;
    }

private:
    // Finds a member and insists on its type; nothing is converted, so a version given as the
    // number 2 is refused. `typeName` and `path` serve only the error text.
    static QJsonValue member(const QJsonObject& object, const QString& key, QJsonValue::Type type,
                             const QString& typeName, const QString& path = QString()) {
        const auto it = object.constFind(key);
        if (it == object.constEnd())
            throw AppError(
                QStringLiteral("The data couldn't be read because the key \"%1%2\" is missing.").arg(path, key));
        if (it->type() != type)
            throw AppError(
                QStringLiteral("The data couldn't be read because \"%1%2\" is not %3.").arg(path, key, typeName));
        return *it;
    }
    static QString text(const QJsonObject& app, const QString& key) {
        return member(app, key, QJsonValue::String, QStringLiteral("a string"), QStringLiteral("app.")).toString();
    }
};

// Compares two runs of decimal digits by value, whatever their length (no overflow, leading zeros ignored).
int compareDigitRuns(QStringView a, QStringView b) {
    // At least one digit is kept, so "000" shrinks to "0" and still compares as zero.
    while (a.size() > 1 && a.front() == u'0')
        a = a.mid(1);
    while (b.size() > 1 && b.front() == u'0')
        b = b.mid(1);
    // Without leading zeros the longer run is the larger number: "10" beats "9" although '1' sorts
    // before '9'. Only runs of equal length need the digit loop, where the first difference
    // decides.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

} // namespace

// Only a network failure is passed to the base class as ErrorKind::network; the other kinds count
// as unknown there and are told apart by `m_kind`.
UpdateError::UpdateError(Kind kind, QString message)
    : AppError(std::move(message), kind == Kind::networkError ? ErrorKind::network : ErrorKind::unknown)
    , m_kind(kind) {}

UpdateError UpdateError::invalidURL() {
    return {Kind::invalidURL, QStringLiteral("Invalid update URL")};
}

UpdateError UpdateError::networkError() {
    return {Kind::networkError, QStringLiteral("Network error while checking for updates")};
}

UpdateError UpdateError::parseError() {
    return {Kind::parseError, QStringLiteral("Failed to parse update information")};
}

UpdateError UpdateError::gistNotFound() {
    return {Kind::gistNotFound, QStringLiteral("Update information not found. Please check the gist URL.")};
}

UpdateManager& UpdateManager::shared() {
    static UpdateManager* manager =
        new UpdateManager(ServiceEndpoint{QString::fromUtf8(BuildSettings::updateFeedUrl)}, SettingsStore::shared());
    return *manager;
}

UpdateManager::UpdateManager(ServiceEndpoint feed, SettingsStore& userDefaults, QObject* parent)
    : QObject(parent)
    , m_feed(std::move(feed))
    , m_userDefaults(userDefaults)
    , m_network(new QNetworkAccessManager(this)) {
    // The manager from shared() is never deleted, so being its child would not be enough to get
    // the network object deleted.
    deleteWithApplication(m_network);
    loadLastCheckDate();
}

UpdateManager::~UpdateManager() = default;

QString UpdateManager::currentVersion() {
    const QString version = QCoreApplication::applicationVersion();
    // The fallback gives the comparison and the user agent a usable version when the application
    // has not set one.
    return version.isEmpty() ? QStringLiteral("1.0.0") : version;
}

bool UpdateManager::hasUpdateAvailable() const {
    // Compared again on each call, so the answer always follows the stored offer and the running
    // version.
    return m_availableUpdate && isNewer(m_availableUpdate->version, currentVersion());
}

// Walks both strings together, comparing digit runs as numbers and everything else character by
// character. "1.10.0" against "1.9.2" passes "1." and then compares 10 with 9, giving 1. "1.02"
// equals "1.2", because leading zeros do not count. The result is negative, zero or positive, as
// `a` sorts before, with or after `b`.
int UpdateManager::compareVersions(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (isAsciiDigit(a[i]) && isAsciiDigit(b[j])) {
            qsizetype endA = i;
            while (endA < a.size() && isAsciiDigit(a[endA]))
                ++endA;
            qsizetype endB = j;
            while (endB < b.size() && isAsciiDigit(b[endB]))
                ++endB;
            if (const int order = compareDigitRuns(QStringView(a).mid(i, endA - i), QStringView(b).mid(j, endB - j)))
                return order;
            // The runs are equal in value but may differ in length, as "02" and "2" do, so each
            // index moves to the end of its own run.
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // Same start: the longer string is the greater.
    const bool aLeft = i < a.size();
    // At most one string has text left here. "1.2" against "1.2.0" gives -1, since ".0" remains in
    // the second.
    const bool bLeft = j < b.size();
    return aLeft == bLeft ? 0 : (aLeft ? 1 : -1);
}

QCoro::Task<> UpdateManager::performUpdateCheck(bool isBackground) {
    // The 24-hour limit holds back background checks only; a check the user asks for goes ahead
    // whenever the feed is configured.
    if (!isConfigured() || (isBackground && shouldSkipBackgroundCheck()))
        co_return;
    setIsCheckingForUpdates(true);
    // Clears the previous error, so a message from an earlier check does not stay up beside the
    // new one.
    setCheckError(std::nullopt);
    try {
        const UpdateInfo info = co_await fetchLatestRelease();
        // A release that is not newer clears any earlier offer instead of leaving it in place.
        setAvailableUpdate(isNewer(info.version, currentVersion()) ? std::optional<UpdateInfo>(info) : std::nullopt);
        // Reached only after a successful fetch and decode. A failed check leaves the date alone,
        // so it does not hold off the next background check.
        setLastCheckDate(Clock::instance().now());
        saveLastCheckDate();
        // Lowered last, so whoever waits for the end of the check finds the offer and the date
        // already set. Both handlers below keep this order with the error text.
        setIsCheckingForUpdates(false);
    } catch (const AppError& error) {
        // The earlier offer and date survive a failure; only the error text changes.
        setCheckError(error.message());
        setIsCheckingForUpdates(false);
    } catch (const std::exception& error) {
        setCheckError(QString::fromLocal8Bit(error.what()));
        setIsCheckingForUpdates(false);
    }
}

QCoro::Task<UpdateInfo> UpdateManager::fetchLatestRelease() {
    const std::optional<QUrl> url = m_feed.acceptedUrl();
    if (!url)
        throw UpdateError::invalidURL();
    QNetworkRequest request(*url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("CobaltWren/") + currentVersion());
    const WebReply reply = co_await sendWebRequest(*m_network, request, "GET", {}, m_feed.timeout);
    // Status 0 means an answer without an HTTP status. It is reported as a network error, while
    // failures of the transport itself have already been thrown by sendWebRequest().
    if (reply.status == 0)
        throw UpdateError::networkError();
    if (reply.status == 404)
        throw UpdateError::gistNotFound();
    // Nothing but 200 is decoded, so even another success status such as 204 ends as a network
    // error.
    if (reply.status != 200)
        throw UpdateError::networkError();
    co_return FeedReader::decode(reply.body);
}

bool UpdateManager::shouldSkipBackgroundCheck() const {
    // No recorded check means one is due.
    if (!m_lastCheckDate)
        return false;
    // A date in the future (the clock was set back) does not hold the launch checks off until then.
    const qint64 age = m_lastCheckDate->msecsTo(Clock::instance().now());
    // The window is 86,400,000 ms. A check 23 hours ago gives 82,800,000 and is skipped; at
    // exactly 24 hours the next one is due.
    return age >= 0 && age < qint64(24) * 3600 * 1000;
}

void UpdateManager::loadLastCheckDate() {
    // An absent or unreadable date leaves the member empty, so the next background check is not
    // skipped.
    if (const auto stored = StoredDate::read(m_userDefaults, QLatin1String(lastCheckKey)))
        setLastCheckDate(stored);
}

void UpdateManager::saveLastCheckDate() {
    if (!m_lastCheckDate)
        return;
    StoredDate::write(m_userDefaults, QLatin1String(lastCheckKey), *m_lastCheckDate);
    m_userDefaults.sync();
}

void UpdateManager::setIsCheckingForUpdates(bool value) {
    if (m_isCheckingForUpdates == value)
        return;
    m_isCheckingForUpdates = value;
    emit isCheckingForUpdatesChanged();
}

void UpdateManager::setAvailableUpdate(std::optional<UpdateInfo> value) {
    if (m_availableUpdate == value)
        return;
    // The answer depends on the member replaced below, so it has to be taken beforehand. Going
    // from no offer to a newer version sends both signals; swapping one newer version for another
    // sends only the first.
    const bool hadUpdate = hasUpdateAvailable();
    m_availableUpdate = std::move(value);
    emit availableUpdateChanged();
    if (hadUpdate != hasUpdateAvailable())
        emit hasUpdateAvailableChanged();
}

void UpdateManager::setLastCheckDate(std::optional<QDateTime> value) {
    if (m_lastCheckDate == value)
        return;
    m_lastCheckDate = std::move(value);
    emit lastCheckDateChanged();
}

void UpdateManager::setCheckError(std::optional<QString> value) {
    if (m_checkError == value)
        return;
    m_checkError = std::move(value);
    emit checkErrorChanged();
}
