#pragma once

#include "engine/KeychainManager.h"
#include "engine/ProtectedItem.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

class MasterPasswordManager;

// The protection engine: the one owner of the list of protected items.
class OstrevelManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<ProtectedItem> protectedItems READ protectedItems NOTIFY protectedItemsChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing NOTIFY isProcessingChanged)

public:
    static constexpr qint64 currentContainerVersion = 2;
    static constexpr const char* itemsKey = "ProtectedItems";

    static OstrevelManager& shared();
    ~OstrevelManager() override;

    const QList<ProtectedItem>& protectedItems() const { return m_protectedItems; }
    bool isProcessing() const { return m_isProcessing; }

    // Settings read at each use, so a change in the settings window applies at the next operation.
    bool enableTouchID() const;
    bool enableiCloudBackup() const;

    // Writes both copies of the list and flushes them. Returns an empty string on success, else the reason;
    // the list in memory stays and the next save writes it again.
    QString saveProtectedItems();
    // saveProtectedItems(), throwing "Could not save the list of protected items: <reason>" on failure.
    void saveProtectedItemsOrThrow();
    void removeProtectedItem(const QString& id);

    const KeychainManager& keychain() const { return m_keychain; }
    MasterPasswordManager& masterPasswordManager() const { return *m_masterPasswordManager; }

    // Access to an item the engine is about to read or change. Returns the path to use; throws itemNotFound
    // when its folder is gone and accessDenied when this user may not read and write it.
    QString requestFileAccess(const QString& path) const;
    // Every requested item that may be read and written, in request order (the others are left out).
    QStringList requestBulkFileAccess(const QStringList& paths) const;

    // The fingerprint check, then the item's Touch ID gate key (returned, and dropped by every caller).
    QCoro::Task<QString> authenticateWithTouchID(QString itemId);
    // Asks for the item's password in the password sheet: true when it matches, false when cancelled.
    QCoro::Task<bool> requestPasswordAuthentication(ProtectedItem item);

signals:
    void protectedItemsChanged();
    void isProcessingChanged();

protected:
    void setProtectedItems(QList<ProtectedItem> items);
    void setIsProcessing(bool processing);

private:
    OstrevelManager();

    void migrateBackupFiles();
    void loadProtectedItems();
    void migrateBackupPaths();
    void cleanupMissingFiles();
    bool keepUndecodableListAside(const QByteArray& bytes);

    KeychainManager m_keychain;
    MasterPasswordManager* m_masterPasswordManager = nullptr;
    QList<ProtectedItem> m_protectedItems;
    bool m_isProcessing = false;
    // False when the old temporary storage folder exists but is not safely ours: nothing is moved from it,
    // so no stored path may be pointed at the new folder either.
    bool m_legacyFolderTrusted = true;
    // Set when an undecodable stored list could not be kept aside: saving would destroy its only copy.
    QString m_saveBlockedReason;
};
