#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

// The in-process notifications of the shell: a name and optional user information, delivered to every
// receiver at once on the GUI thread.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    static constexpr const char* showPreferences = "ShowPreferences";
    static constexpr const char* handleFinderAction = "HandleFinderAction";
    // User information of "ShowPreferences" (true): the settings open on Recover Files' choice of source.
    static constexpr const char* recoverFilesKey = "recoverFiles";

    static NotificationCenter& defaultCenter();

    void post(const QString& name, const QVariantMap& userInfo = {});

signals:
    void posted(const QString& name, const QVariantMap& userInfo);
};
