#pragma once

#include "shredder/OstrevelShredder.h"

#include <QMutex>
#include <QStringList>

// The paths the shredder overwrote, each once per finished pass (the hook runs on the shredder's worker). Read
// `paths` under `mutex` while a shred may still run.
struct Overwritten {
    QMutex mutex;
    QStringList paths;
    Overwritten() {
        OstrevelShredder::passHook = [this](int, const QString& path) {
            const QMutexLocker lock(&mutex);
            paths.append(path);
        };
    }
    ~Overwritten() { OstrevelShredder::passHook = nullptr; }
};
