/*
 * Collects objects and deletes them, newest first, in a post routine that the QCoreApplication
 * destructor runs.
 */
#include "platform/base/ExitOrder.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>

namespace {

QList<QPointer<QObject>>& pending() {
    static QList<QPointer<QObject>> objects;
    return objects;
}

void deletePending() {
    QList<QPointer<QObject>> objects;
    objects.swap(pending());
    // An object deleted earlier has left a null QPointer, and deleting null does nothing.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it)
        delete it->data();
}

} // namespace

void deleteWithApplication(QObject* object) {
    // One routine serves the whole list, so only the first object registers it.
    if (pending().isEmpty())
        qAddPostRoutine(deletePending);
    pending().append(object);
}
