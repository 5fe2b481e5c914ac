/*
 * Keeps a launch count, a usage total and the time of the last prompt in the settings store,
 * decides from them when to ask for feedback, and posts a filled-in form as JSON. Construction
 * counts a launch and stamps a session start; endSession() adds the elapsed time to the total and
 * then runs the eligibility check, which may raise the prompt after a delay. submitFeedback()
 * builds a record from the form and the stored counters, awaits sendFeedbackToAPI() and lowers the
 * prompt only when that succeeds.
 */
#include "services/FeedbackManager.h"

#include "BuildSettings.h"
#include "platform/base/Clock.h"
#include "platform/base/ExitOrder.h"
#include "platform/base/SystemInfo.h"
#include "platform/store/SettingsStore.h"
#include "services/StoredDate.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <algorithm>

QJsonObject FeedbackData::toJson() const {
    QJsonObject object{
        {QStringLiteral("rating"), rating},         {QStringLiteral("comment"), comment},
        {QStringLiteral("appVersion"), appVersion}, {QStringLiteral("systemVersion"), systemVersion},
        {QStringLiteral("usageCount"), usageCount}, {QStringLiteral("totalUsageTime"), totalUsageTime},
        {QStringLiteral("timestamp"), timestamp},
    };
    // Tests whether a value is held, not whether it has text: an email holding an empty string is
    // still sent as a field.
    if (email)
        object.insert(QStringLiteral("email"), *email);
    return object;
}

// Only a failed submission is classed as a network error; invalidURL is thrown before any request
// goes out.
FeedbackError::FeedbackError(Kind kind, QString message)
    : AppError(std::move(message), kind == Kind::submissionFailed ? ErrorKind::network : ErrorKind::unknown)
    , m_kind(kind) {}

FeedbackError FeedbackError::invalidURL() {
    return {Kind::invalidURL, QStringLiteral("Invalid feedback URL")};
}

FeedbackError FeedbackError::submissionFailed() {
    return {Kind::submissionFailed, QStringLiteral("Failed to submit feedback. Please try again.")};
}

FeedbackManager& FeedbackManager::shared() {
    static FeedbackManager* manager =
        new FeedbackManager(ServiceEndpoint{QString::fromUtf8(BuildSettings::feedbackBaseUrl)},
                            QByteArray(BuildSettings::feedbackApiSecret), SettingsStore::shared());
    return *manager;
}

FeedbackManager::FeedbackManager(ServiceEndpoint service, QByteArray apiSecret, SettingsStore& userDefaults,
                                 QObject* parent)
    : QObject(parent)
    , m_service(std::move(service))
    , m_apiSecret(std::move(apiSecret))
    , m_userDefaults(userDefaults)
    , m_network(new QNetworkAccessManager(this)) {
    // The shared manager is never deleted, so its ownership of the network manager as QObject
    // parent would not free it there.
    deleteWithApplication(m_network);
    setupInitialTracking();
}

FeedbackManager::~FeedbackManager() = default;

// Trims every trailing slash because the path brings its own: a base ending in "//" still gives a
// single slash before "api". An empty address yields the bare path, so canSubmitFeedback() tests
// the address itself too.
QString FeedbackManager::feedbackAPIURL() const {
    QString base = m_service.address.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QLatin1String(feedbackPath);
}

// The first-launch date is written once and then kept, while the session start is overwritten by
// each construction. A missing count reads as 0, so the first launch stores 1. After
// resetFeedbackSettings() the running process is not counted again; the next construction starts
// from 1.
void FeedbackManager::setupInitialTracking() {
    const QDateTime now = Clock::instance().now();
    if (!m_userDefaults.contains(QLatin1String(firstLaunchKey)))
        StoredDate::write(m_userDefaults, QLatin1String(firstLaunchKey), now);
    StoredDate::write(m_userDefaults, QLatin1String(sessionStartKey), now);
    m_userDefaults.setValue(QLatin1String(appUsageCountKey),
                            m_userDefaults.intValue(QLatin1String(appUsageCountKey), 0) + 1);
    m_userDefaults.sync();
}

void FeedbackManager::startSession() {
    StoredDate::write(m_userDefaults, QLatin1String(sessionStartKey), Clock::instance().now());
    m_userDefaults.sync();
}

void FeedbackManager::endSession() {
    // Without a stored start no time is added, but the eligibility check below still runs.
    if (const auto start = StoredDate::read(m_userDefaults, QLatin1String(sessionStartKey))) {
        // A clock set back during the session adds nothing rather than taking time away.
        const double seconds = std::max<qint64>(0, start->msecsTo(Clock::instance().now())) / 1000.0;
        // The total is in seconds with fractions: a session of 90500 ms adds 90.5.
        const double total = m_userDefaults.doubleValue(QLatin1String(totalUsageTimeKey)).value_or(0);
        m_userDefaults.setValue(QLatin1String(totalUsageTimeKey), total + seconds);
        m_userDefaults.sync();
    }
    checkFeedbackEligibility();
}

// All rules must hold: no permanent dismissal, no prompt within the last 604800 s (seven days), at
// least 5 launches and at least 300 s of use. Five launches with 299.5 s fail on the last rule; a
// store that never held a prompt date skips the cooldown.
bool FeedbackManager::isEligible() const {
    if (m_userDefaults.boolValue(QLatin1String(feedbackDismissedKey), false))
        return false;
    if (const auto lastPrompt = StoredDate::read(m_userDefaults, QLatin1String(lastFeedbackPromptKey))) {
        if (lastPrompt->msecsTo(Clock::instance().now()) < qint64(cooldownPeriod * 1000))
            return false;
    }
    if (m_userDefaults.intValue(QLatin1String(appUsageCountKey), 0) < minUsageCount)
        return false;
    return m_userDefaults.doubleValue(QLatin1String(totalUsageTimeKey)).value_or(0) >= minUsageTime;
}

void FeedbackManager::checkFeedbackEligibility() {
    if (!isEligible())
        return;
    // Passing `this` as context drops the pending call if the manager is destroyed first. The
    // prompt time is stored when the prompt rises, so the cooldown counts from then and not from
    // this check.
    QTimer::singleShot(Clock::instance().duration(promptDelay), this, [this] {
        setShouldShowFeedback(true);
        StoredDate::write(m_userDefaults, QLatin1String(lastFeedbackPromptKey), Clock::instance().now());
        m_userDefaults.sync();
    });
}

// The text arguments are taken by value because the coroutine may outlive the caller's strings
// once it suspends.
QCoro::Task<> FeedbackManager::submitFeedback(int rating, QString comment, std::optional<QString> email) {
    setIsSubmittingFeedback(true);
    FeedbackData data;
    data.rating = rating;
    data.comment = std::move(comment);
    data.email = std::move(email);
    const QString version = SystemInfo::applicationVersion();
    data.appVersion = version.isEmpty() ? QStringLiteral("Unknown") : version;
    data.systemVersion = SystemInfo::operatingSystemVersion();
    data.usageCount = m_userDefaults.intValue(QLatin1String(appUsageCountKey), 0);
    data.totalUsageTime = m_userDefaults.doubleValue(QLatin1String(totalUsageTimeKey)).value_or(0);
    data.timestamp = Clock::instance().now().toUTC().toString(Qt::ISODate);
    // The manager may be destroyed while the request is under way, so each resumption tests this
    // pointer before touching a member.
    QPointer<FeedbackManager> self(this);
    try {
        co_await sendFeedbackToAPI(std::move(data));
    } catch (...) {
        // On failure only the busy flag falls; the prompt stays as it was, so the form can be sent
        // again, and the caller gets the original error.
        if (self)
            setIsSubmittingFeedback(false);
        throw;
    }
    if (!self)
        co_return;
    setShouldShowFeedback(false);
    setIsSubmittingFeedback(false);
}

bool FeedbackManager::canSubmitFeedback() const {
    // Without a secret the service would refuse the record anyway.
    return !m_service.address.trimmed().isEmpty() && !m_apiSecret.isEmpty() &&
           ServiceEndpoint{feedbackAPIURL(), m_service.timeout, m_service.allowLoopbackHttp}.acceptedUrl();
}

QCoro::Task<> FeedbackManager::sendFeedbackToAPI(FeedbackData data) {
    // Same address check as canSubmitFeedback(), repeated here because submitFeedback() does not
    // call that first. A missing secret is reported as invalidURL as well.
    const std::optional<QUrl> url =
        ServiceEndpoint{feedbackAPIURL(), m_service.timeout, m_service.allowLoopbackHttp}.acceptedUrl();
    // Without a secret the service would refuse the record anyway: nothing is sent.
    if (!url || m_apiSecret.isEmpty())
        throw FeedbackError::invalidURL();
    QNetworkRequest request(*url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("X-API-Secret", m_apiSecret);
    // Qt keeps raw headers on a redirect: the secret may follow one only to the same scheme, host and port.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    const QByteArray body = QJsonDocument(data.toJson()).toJson(QJsonDocument::Compact);
    const WebReply reply = co_await sendWebRequest(*m_network, request, "POST", body, m_service.timeout);
    // Only 200 counts as accepted; a 201 or 204 is thrown as submissionFailed too.
    if (reply.status != 200)
        throw FeedbackError::submissionFailed();
}

// Stores nothing: the prompt time written when the prompt rose is what holds back the next one.
void FeedbackManager::dismissFeedback() {
    setShouldShowFeedback(false);
}

void FeedbackManager::dismissFeedbackPermanently() {
    setShouldShowFeedback(false);
    m_userDefaults.setValue(QLatin1String(feedbackDismissedKey), true);
    m_userDefaults.sync();
}

void FeedbackManager::resetFeedbackSettings() {
    for (const char* key :
         {feedbackDismissedKey, lastFeedbackPromptKey, appUsageCountKey, totalUsageTimeKey, firstLaunchKey})
        m_userDefaults.remove(QLatin1String(key));
    m_userDefaults.sync();
}

void FeedbackManager::setShouldShowFeedback(bool value) {
    if (m_shouldShowFeedback == value)
        return;
    m_shouldShowFeedback = value;
    emit shouldShowFeedbackChanged();
}

void FeedbackManager::setIsSubmittingFeedback(bool value) {
    if (m_isSubmittingFeedback == value)
        return;
    m_isSubmittingFeedback = value;
    emit isSubmittingFeedbackChanged();
}
