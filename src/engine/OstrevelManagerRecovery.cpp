#include "engine/OstrevelManager.h"

#include "engine/GoogleDriveManager.h"
#include "engine/OstrevelError.h"
#include "engine/RecoveryBackupFormat.h"
#include "platform/AppError.h"
#include "platform/Background.h"
#include "platform/DurableFile.h"
#include "platform/FileDialogs.h"
#include "platform/FolderArchive.h"
#include "platform/OneShot.h"
#include "platform/UbiquityContainer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString backupSuffix = QStringLiteral(".backup");

// The base name of a backup: its file (or Drive) name with every ".backup" taken out.
QString baseNameOf(const QString& name) {
    QString base = name;
    return base.remove(backupSuffix);
}

// The second colon-separated part of the metadata text, when there are at least two.
std::optional<QString> nameFromMetadata(const std::optional<QString>& metadata) {
    if (!metadata)
        return std::nullopt;
    const QStringList parts = metadata->split(QLatin1Char(':'));
    if (parts.size() < 2)
        return std::nullopt;
    return parts.at(1);
}

std::optional<QString> idFromMetadata(const std::optional<QString>& metadata) {
    if (!metadata || !metadata->contains(QLatin1Char(':')))
        return std::nullopt;
    return metadata->section(QLatin1Char(':'), 0, 0);
}

// A name from outside made safe to create in the chosen folder: its last path component, without NUL and control
// characters; nothing usable ("", ".", "..") gives `fallback`, made safe the same way.
QString safeName(const QString& name, const QString& fallback) {
    QString cleaned;
    for (const QChar c : name.section(QLatin1Char('/'), -1)) {
        if (c.category() != QChar::Other_Control)
            cleaned += c;
    }
    if (cleaned.isEmpty() || cleaned == QLatin1String(".") || cleaned == QLatin1String(".."))
        return fallback.isEmpty() ? QStringLiteral("Recovered file") : safeName(fallback, QString());
    return cleaned;
}

// "name.ext", "name 2.ext", "name 3.ext", ...
QString candidateName(const QString& name, int number) {
    if (number == 1)
        return name;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return name + QStringLiteral(" %1").arg(number);
    return name.left(dot) + QStringLiteral(" %1").arg(number) + name.mid(dot);
}

// Commits a synced file under the first free name in `folder`; never replaces anything there.
QString commitUnderFreeName(DurableFile& file, const QString& folder, const QString& name) {
    for (int number = 1;; ++number) {
        const QString destination = folder + QLatin1Char('/') + candidateName(name, number);
        // The name has no slash; the check keeps every file directly in the chosen folder all the same.
        if (QFileInfo(destination).absolutePath() != folder)
            throw PlatformError::fromErrno(QStringLiteral("Could not save \"%1\"").arg(destination), EINVAL);
        if (file.tryCommitAs(destination))
            return destination;
    }
}

// The opened content of the backup at `backupPath`, written durably under a free name made from `name`; the
// plaintext is staged in a private folder inside the chosen one until it is authentic and flushed. Returns the path
// and the metadata, or throws (nothing is left behind).
struct Recovered {
    QString path;
    std::optional<QString> metadata;
};
Recovered writeDecrypted(const QString& backupPath, const QString& masterPassword, const QString& folder,
                         const std::function<QString(const std::optional<QString>&)>& nameFor) {
    FolderArchive::StagingFolder staging(folder);
    DurableFile file(staging.path() + QStringLiteral("/recovered"));
    file.open();
    const auto metadata = RecoveryBackupFormat::decryptBackupFile(
        backupPath, masterPassword, [&](const char* data, qint64 size) { file.write(data, size); });
    file.sync();
    return {commitUnderFreeName(file, folder, nameFor(metadata)), metadata};
}

// The backup itself, still encrypted, copied durably under a free name.
QString copyEncrypted(const QString& backupPath, const QString& folder, const QString& name) {
    QFile source(backupPath);
    if (!source.open(QIODevice::ReadOnly))
        throw PlatformError(QStringLiteral("Could not read \"%1\": %2").arg(backupPath, source.errorString()));
    FolderArchive::StagingFolder staging(folder);
    DurableFile file(staging.path() + QStringLiteral("/recovered"));
    file.open();
    std::string buffer(1 << 20, '\0');
    for (;;) {
        const qint64 n = source.read(buffer.data(), qint64(buffer.size()));
        if (n < 0)
            throw PlatformError(QStringLiteral("Could not read \"%1\": %2").arg(backupPath, source.errorString()));
        if (n == 0)
            break;
        file.write(buffer.data(), n);
    }
    file.sync();
    return commitUnderFreeName(file, folder, name);
}

// One backup: opened and written under its item's name, else copied as it is. Runs off the GUI thread.
// `fallbackId` names a file whose own name is unusable when the metadata gives no id.
QString recoverOne(const QString& backupPath, const QString& masterPassword, const QString& folder, QString name,
                   const QString& fallbackId) {
    const auto safeFor = [&](const QString& candidate, const std::optional<QString>& metadata) {
        return safeName(candidate, idFromMetadata(metadata).value_or(fallbackId));
    };
    try {
        return writeDecrypted(backupPath, masterPassword, folder,
                              [&](const std::optional<QString>& metadata) {
                                  return safeFor(nameFromMetadata(metadata).value_or(name), metadata);
                              })
            .path;
    } catch (const AppError&) {
        // Cannot be opened (another master password, damaged, not ours) or not written: kept encrypted.
    }
    return copyEncrypted(backupPath, folder, safeFor(name, std::nullopt));
}

// The chosen destination folder, or authenticationCancelled.
QCoro::Task<QString> chooseRecoveryFolder() {
    FileDialogs::Options options;
    options.title = QStringLiteral("Choose Recovery Location");
    options.message = QStringLiteral("Select a folder where your recovered files will be saved");
    options.prompt = QStringLiteral("Recover Files");
    options.allowFiles = false;
    options.allowFolders = true;
    options.allowsMultipleSelection = false;
    OneShot<FileDialogs::Result> answer;
    FileDialogs::shared().chooseItems(nullptr, options,
                                      [answer](const FileDialogs::Result& result) { answer.fulfil(result); });
    const FileDialogs::Result result = co_await answer.wait();
    if (result.cancelled || result.error || result.paths.isEmpty())
        throw OstrevelError::authenticationCancelled();
    co_return QDir::cleanPath(QFileInfo(result.paths.first()).absoluteFilePath());
}

} // namespace

QCoro::Task<QStringList> OstrevelManager::recoverFromiCloud(QString masterPassword) {
    const auto root = UbiquityContainer::url();
    if (!root)
        throw OstrevelError::iCloudNotAvailable();
    const QString folder = *root + QStringLiteral("/Documents/CobaltWrenBackups");

    const auto list = [folder] {
        DIR* dir = ::opendir(QFile::encodeName(folder).constData());
        if (!dir)
            throw PlatformError::fromErrno(QStringLiteral("Could not list the folder \"%1\"").arg(folder), errno);
        ::closedir(dir);
        // Regular files only: a link in a synced folder could point anywhere on this machine.
        QStringList names =
            QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);
        QStringList kept;
        for (const QString& name : std::as_const(names)) {
            if (QFileInfo(name).suffix() == QLatin1String("backup"))
                kept << name;
        }
        return kept;
    };
    const QStringList backups = co_await offThread(list);
    if (backups.isEmpty())
        throw OstrevelError::itemNotFound();

    const QString stored = co_await m_keychain.retrieveMasterPassword();
    if (masterPassword != stored)
        throw OstrevelError::accessDenied(QStringLiteral("Invalid master password"));

    const QString destination = co_await chooseRecoveryFolder();
    QStringList written;
    for (const QString& fileName : backups) {
        const QString backupPath = folder + QLatin1Char('/') + fileName;
        const QString base = baseNameOf(fileName);
        // The name in clear, else the listed item whose id is the base name.
        QString name = base;
        if (const auto fromHeader = nameFromMetadata(RecoveryBackupFormat::clearMetadata(backupPath)))
            name = *fromHeader;
        if (name == base && base.size() > 20) {
            const int index = indexOf(base);
            if (index >= 0)
                name = m_protectedItems.at(index).originalName;
        }
        const auto recover = [&] { return recoverOne(backupPath, masterPassword, destination, name, fileName); };
        written << co_await offThread(recover);
    }
    co_return written;
}

QCoro::Task<QStringList> OstrevelManager::recoverFromGoogleDrive(QString masterPassword) {
    auto& drive = GoogleDriveManager::shared();
    const QList<GDriveFile> files = co_await drive.listBackups();
    if (files.isEmpty())
        throw OstrevelError::itemNotFound();
    const QString destination = co_await chooseRecoveryFolder();

    QStringList written;
    for (const GDriveFile& file : files) {
        // Downloads wait, encrypted, in a private folder inside the chosen one.
        const auto makeStaging = [&] { return std::make_shared<FolderArchive::StagingFolder>(destination); };
        const std::shared_ptr<FolderArchive::StagingFolder> staging = co_await offThread(makeStaging);
        const QString downloaded = staging->path() + QStringLiteral("/download.backup");
        const QString fileId = file.id;
        co_await drive.downloadBackupToFile(fileId, downloaded);
        const QString base = baseNameOf(file.name);
        const auto recover = [&] { return recoverOne(downloaded, masterPassword, destination, base, file.id); };
        written << co_await offThread(recover);
    }
    co_return written;
}
