/*
 * Keeps the synced folder's path in the shared settings and, on each url() call, reads it and
 * checks the disk afresh, so a missing folder gives nothing until it is back.
 */
#include "platform/store/UbiquityContainer.h"

#include "platform/store/SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace UbiquityContainer {

QString configuredFolder() {
    return SettingsStore::shared().stringValue(QString::fromLatin1(folderKey), QString());
}

std::optional<QString> url() {
    const QString folder = configuredFolder();
    if (folder.isEmpty())
        return std::nullopt;
    const QFileInfo info(folder);
    if (!info.isDir())
        return std::nullopt;
    // Creating the backup folder and files in it needs write and search rights.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return std::nullopt;
    return QDir::cleanPath(info.absoluteFilePath());
}

void setFolder(const QString& path) {
    auto& settings = SettingsStore::shared();
    // Stored absolute and cleaned, so the working directory of a later run does not matter:
    // "/home/u/a/../Sync/" is kept as "/home/u/Sync".
    if (path.isEmpty())
        settings.remove(QString::fromLatin1(folderKey));
    else
        settings.setValue(QString::fromLatin1(folderKey), QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    // A change that cannot be written now stays pending in the store.
    settings.sync();
}

} // namespace UbiquityContainer
