#pragma once

#include "platform/base/AppError.h"
#include "services/ServiceEndpoint.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QNetworkAccessManager;
class SettingsStore;

// One filled-in feedback form as it is sent.
struct FeedbackData {
    int rating = 0;
    QString comment;
    std::optional<QString> email;
    QString appVersion;
    QString systemVersion;
    qint64 usageCount = 0;
    double totalUsageTime = 0;
    // ISO 8601 in UTC, whole seconds, "Z" (2025-03-01T12:34:56Z).
    QString timestamp;

    // Each field under its own name; no "email" when there is none.
    QJsonObject toJson() const;
};

class FeedbackError : public AppError {
public:
    enum class Kind { invalidURL, submissionFailed };

    static FeedbackError invalidURL();
    static FeedbackError submissionFailed();

    Kind kind() const { return m_kind; }
    bool operator==(const FeedbackError& other) const { return m_kind == other.m_kind; }

private:
    FeedbackError(Kind kind, QString message);
    Kind m_kind;
};

// The feedback prompt and the feedback form's sending. Counts launches and usage time, decides from them and from
// the user's earlier answers whether the prompt may rise, and sends a form to the feedback service as one JSON
// record. Lives on the GUI thread.
class FeedbackManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        bool shouldShowFeedback READ shouldShowFeedback WRITE setShouldShowFeedback NOTIFY shouldShowFeedbackChanged)
    Q_PROPERTY(bool isSubmittingFeedback READ isSubmittingFeedback NOTIFY isSubmittingFeedbackChanged)

public:
    static constexpr const char* firstLaunchKey = "FeedbackFirstLaunch";
    static constexpr const char* lastFeedbackPromptKey = "FeedbackLastPrompt";
    static constexpr const char* feedbackDismissedKey = "FeedbackDismissed";
    static constexpr const char* appUsageCountKey = "FeedbackAppUsageCount";
    static constexpr const char* totalUsageTimeKey = "FeedbackTotalUsageTime";
    static constexpr const char* sessionStartKey = "FeedbackSessionStart";
    static constexpr qint64 minUsageCount = 5;
    static constexpr double minUsageTime = 300;
    static constexpr double cooldownPeriod = 604800;
    static constexpr std::chrono::milliseconds promptDelay{2000};
    static constexpr const char* feedbackPath = "/api/feedback";

    // The service of the build, the standard settings store. The first use in a process counts one launch.
    static FeedbackManager& shared();
    // `service.address` is the service's base address; the path "/api/feedback" is added to it. Counts one launch.
    FeedbackManager(ServiceEndpoint service, QByteArray apiSecret, SettingsStore& userDefaults,
                    QObject* parent = nullptr);
    ~FeedbackManager() override;

    bool shouldShowFeedback() const { return m_shouldShowFeedback; }
    // Also how the sheet that shows the form lowers the prompt when it closes.
    void setShouldShowFeedback(bool value);
    bool isSubmittingFeedback() const { return m_isSubmittingFeedback; }
    QString feedbackAPIURL() const;
    // Whether a form can be sent at all: the build has a usable feedback address and its secret.
    bool canSubmitFeedback() const;

    void startSession();
    // Adds the time since the session start to the usage time, then runs the eligibility check.
    void endSession();
    // Raises the prompt 2.0 s from now when the rules pass.
    void checkFeedbackEligibility();
    // Sends one form; throws FeedbackError, or the transport's error with its own description.
    QCoro::Task<> submitFeedback(int rating, QString comment, std::optional<QString> email);
    // "Maybe Later".
    void dismissFeedback();
    // "Don't Ask Again".
    void dismissFeedbackPermanently();
    // Forgets the counters, the last prompt and "Don't Ask Again"; keeps the session start and a raised prompt.
    void resetFeedbackSettings();

signals:
    void shouldShowFeedbackChanged();
    void isSubmittingFeedbackChanged();

private:
    void setupInitialTracking();
    bool isEligible() const;
    QCoro::Task<> sendFeedbackToAPI(FeedbackData data);
    void setIsSubmittingFeedback(bool value);

    ServiceEndpoint m_service;
    QByteArray m_apiSecret;
    SettingsStore& m_userDefaults;
    QNetworkAccessManager* m_network;
    bool m_shouldShowFeedback = false;
    bool m_isSubmittingFeedback = false;
};
