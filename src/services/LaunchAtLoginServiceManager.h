#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

// Keeps the launch-at-login registration in step with the "startAtLogin" setting. The registration itself
// comes with the background services; until then a synchronization has nothing to do.
class LaunchAtLoginServiceManager : public QObject {
    Q_OBJECT
public:
    static LaunchAtLoginServiceManager& shared();

    QCoro::Task<> forceSynchronization();

private:
    LaunchAtLoginServiceManager() = default;
};
