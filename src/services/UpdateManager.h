#pragma once

#include "platform/base/AppError.h"
#include "services/ServiceEndpoint.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QNetworkAccessManager;
class SettingsStore;

// One release as the update feed describes it.
struct UpdateInfo {
    QString version;
    QString downloadURL;
    QString releaseNotes;
    QString publishedAt;
    bool isPrerelease = false;

    bool operator==(const UpdateInfo&) const = default;
};

class UpdateError : public AppError {
public:
    enum class Kind { invalidURL, networkError, parseError, gistNotFound };

    static UpdateError invalidURL();
    static UpdateError networkError();
    static UpdateError parseError();
    static UpdateError gistNotFound();

    Kind kind() const { return m_kind; }
    bool operator==(const UpdateError& other) const { return m_kind == other.m_kind; }

private:
    UpdateError(Kind kind, QString message);
    Kind m_kind;
};

// Finds out whether a newer release exists: fetches the update feed (a small JSON document), compares its version
// with the running one and publishes the result. Checks once in the background at launch (skipped within 24 hours
// of the last successful check) and whenever the user asks. Never downloads anything itself.
class UpdateManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isCheckingForUpdates READ isCheckingForUpdates NOTIFY isCheckingForUpdatesChanged)
    Q_PROPERTY(bool hasUpdateAvailable READ hasUpdateAvailable NOTIFY hasUpdateAvailableChanged)
    Q_PROPERTY(QDateTime lastCheckDate READ lastCheckDateOrNull NOTIFY lastCheckDateChanged)
    Q_PROPERTY(QString checkError READ checkErrorOrEmpty NOTIFY checkErrorChanged)

public:
    static constexpr const char* lastCheckKey = "LastUpdateCheck";

    // The feed address of the build, the standard settings store.
    static UpdateManager& shared();
    UpdateManager(ServiceEndpoint feed, SettingsStore& userDefaults, QObject* parent = nullptr);
    ~UpdateManager() override;

    bool isCheckingForUpdates() const { return m_isCheckingForUpdates; }
    // The newer release the last successful check found; nullopt when it found nothing newer.
    const std::optional<UpdateInfo>& availableUpdate() const { return m_availableUpdate; }
    std::optional<QDateTime> lastCheckDate() const { return m_lastCheckDate; }
    // What the last failed check reported; cleared when a check starts.
    std::optional<QString> checkError() const { return m_checkError; }
    QString gistURL() const { return m_feed.address; }
    // The build names an update feed. Without one no check runs and none fails: there is nothing to check.
    bool isConfigured() const { return !m_feed.address.trimmed().isEmpty(); }

    // The running version (the application's version), "1.0.0" when it has none.
    static QString currentVersion();
    // A release is waiting whose version is newer than the running one.
    bool hasUpdateAvailable() const;

    // One check; never throws, its outcome is published. A background check is skipped when the last successful
    // check is less than 24 hours old; every check is skipped when no feed is set up.
    QCoro::Task<> performUpdateCheck(bool isBackground);

    // Compares two versions character by character, each run of decimal digits as a number: negative, 0 or
    // positive as `a` is older than, equal to or newer than `b`.
    static int compareVersions(const QString& a, const QString& b);
    static bool isNewer(const QString& candidate, const QString& current) {
        return compareVersions(candidate, current) > 0;
    }

signals:
    void isCheckingForUpdatesChanged();
    void availableUpdateChanged();
    void hasUpdateAvailableChanged();
    void lastCheckDateChanged();
    void checkErrorChanged();

private:
    QCoro::Task<UpdateInfo> fetchLatestRelease();
    bool shouldSkipBackgroundCheck() const;
    void loadLastCheckDate();
    void saveLastCheckDate();

    void setIsCheckingForUpdates(bool value);
    void setAvailableUpdate(std::optional<UpdateInfo> value);
    void setLastCheckDate(std::optional<QDateTime> value);
    void setCheckError(std::optional<QString> value);
    QDateTime lastCheckDateOrNull() const { return m_lastCheckDate.value_or(QDateTime()); }
    QString checkErrorOrEmpty() const { return m_checkError.value_or(QString()); }

    ServiceEndpoint m_feed;
    SettingsStore& m_userDefaults;
    QNetworkAccessManager* m_network;
    bool m_isCheckingForUpdates = false;
    std::optional<UpdateInfo> m_availableUpdate;
    std::optional<QDateTime> m_lastCheckDate;
    std::optional<QString> m_checkError;
};
