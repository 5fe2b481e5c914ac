#pragma once

#include "platform/base/UniqueFd.h"
#include "platform/fs/FolderTrees.h"

#include <QByteArray>
#include <QString>

// Folder items: a folder travels into its container as the tar archive of its tree, with one top-level entry (the
// folder under its own name), and comes back out through a private staging folder to its place. Tar failures become
// OstrevelError::encryptionFailed with "Failed to create folder archive: " or "Failed to restore folder from archive: "
// and tar's text; platform errors pass unchanged.
namespace ItemFolders {

// createFolderArchive(from:): the whole archive in memory, for small callers.
QByteArray createFolderArchive(const QString& folderPath);
// The archive handed to `sink` in bounded chunks as tar produces it.
void createFolderArchive(const QString& folderPath, const FolderTrees::Sink& sink);
// The same of the folder `name` in the folder open as `folderFd`; `folderPath` names it in errors.
void createFolderArchive(int folderFd, const QByteArray& name, const QString& folderPath,
                         const FolderTrees::Sink& sink);

// restoreFolder(fromArchiveData:to:): puts the archive's folder at exactly `destination`, under that name. A file
// standing there (a placeholder) is replaced; a folder standing there is refused. The destination's parent must
// exist; nothing else in it is touched, and a failure leaves it as it was.
void restoreFolder(const QByteArray& archiveData, const QString& destination);

// Extracts an archive that arrives in pieces into a private staging folder made in `parent`, where nobody else
// can see it. Destroying the object before finish() returned stops tar and removes everything it wrote.
class FolderExtraction {
public:
    explicit FolderExtraction(const QString& parent);
    // In the folder open as `parentFd`: the staging folder and all in it are reached through descriptors only;
    // `shownParent` names it in messages.
    FolderExtraction(int parentFd, const QString& shownParent);
    ~FolderExtraction();
    FolderExtraction(const FolderExtraction&) = delete;
    FolderExtraction& operator=(const FolderExtraction&) = delete;

    void write(const char* data, qint64 size);
    // Waits for tar, checks the extracted tree and flushes its files and folders. Returns the path of the archive's one
    // folder inside the staging folder.
    QString finish();
    // The folder that holds the archive's one folder, and that folder's name there (once finish() returned).
    int extractionFolder() const { return m_extractionFd.get(); }
    const QByteArray& folderName() const { return m_folderName; }
    // The staging folder, for the caller to keep until the folder has been moved to its place.
    FolderTrees::StagingFolder takeStaging();

private:
    explicit FolderExtraction(FolderTrees::StagingFolder staging);

    FolderTrees::StagingFolder m_staging;
    UniqueFd m_extractionFd;
    QString m_extractionFolder;
    QByteArray m_folderName;
    // Archive bytes handed to tar since the last early flush was asked for.
    qint64 m_sinceEarlyFlush = 0;
    // Opened before tar writes anything, so that its flush also reports a writeback error during the extraction.
    FolderTrees::FileSystemFlush m_flush;
    FolderTrees::Extractor m_extractor;
};

// Moves a restored folder to `destination` in one step: renamed there when nothing stands there; exchanged with
// a file standing there, which is then removed. A folder at the destination is refused (EEXIST). Where the file
// system cannot swap names, the file steps aside into the folder's staging folder until the folder stands, and
// comes back when it cannot. A folder without write permission for its owner is opened up for the move and gets its
// mode back after it. Fault point "archive.move".
void placeFolder(const QString& folder, const QString& destination);
// The same of the folder `folder` in the folder open as `fromFolder` (the staging folder's), to the name `destination`
// in the folder open as `toFolder`; `shownDestination` is the destination's path in messages.
void placeFolderAt(int fromFolder, const QByteArray& folder, int toFolder, const QByteArray& destination,
                   const QString& shownDestination);

} // namespace ItemFolders
