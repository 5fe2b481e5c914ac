#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

// The secure shredder: overwrites every regular file of an item three times (0x00, 0xFF, one random byte), forces
// each pass to the device, renames the file to a random name and removes it. Links are never followed: a link is
// removed alone and its target is left as it is.
class OstrevelShredder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isShredding READ isShredding NOTIFY isShreddingChanged)
    Q_PROPERTY(double shredProgress READ shredProgress NOTIFY shredProgressChanged)
    Q_PROPERTY(QString currentOperation READ currentOperation NOTIFY currentOperationChanged)

public:
    static constexpr int passes = 3;
    static constexpr qint64 chunkSize = 65536;

    // Called on the GUI thread, in order.
    using ProgressCallback = std::function<void(const QString& message, double fraction)>;

    static OstrevelShredder& shared();

    bool isShredding() const { return m_isShredding; }
    double shredProgress() const { return m_shredProgress; }
    const QString& currentOperation() const { return m_currentOperation; }

    // Shreds the file or folder at `path` without asking for anything. Throws ShredError::itemNotFound when
    // nothing is there, ShredError::accessDenied for anything but a regular file, a folder or a link, and the
    // PlatformError of a failed file operation; whatever was done before a failure stays done.
    QCoro::Task<> shredItemWithoutAuth(QString path, ProgressCallback progress);

    // Shreds `paths` one after the other. `requireAuthenticationOrCancel` is asked before the list (false ends the
    // run silently) and before each item (false skips it); `resetAuthentication` ends the session after each
    // shredded item and at the end of a run without failures. Throws ShredError::bulkOperationFailed listing the
    // items that failed.
    QCoro::Task<> bulkShredItems(QStringList paths, ProgressCallback progress,
                                 std::function<QCoro::Task<bool>()> requireAuthenticationOrCancel,
                                 std::function<void()> resetAuthentication);

    // For tests: called on the worker thread after each pass over a file has been forced to the device.
    static std::function<void(int pass, const QString& path)> passHook;

signals:
    void isShreddingChanged();
    void shredProgressChanged();
    void currentOperationChanged();

private:
    OstrevelShredder() = default;

    // A top-level link goes through the file's steps without its passes.
    QCoro::Task<> shredFile(QString path, qint64 size, quint64 device, quint64 inode, bool isLink,
                            ProgressCallback progress);
    QCoro::Task<> shredDirectory(QString path, ProgressCallback progress);

    void setIsShredding(bool value);
    void setShredProgress(double value);
    void setCurrentOperation(const QString& value);
    // Sets the published values back once the caller has moved on.
    void scheduleReset();
    // Marks a run begun; its published values are reset once the guard goes, however the run ends.
    struct RunGuard {
        OstrevelShredder* shredder;
        ~RunGuard() { shredder->scheduleReset(); }
    };
    RunGuard beginRun();

    bool m_isShredding = false;
    double m_shredProgress = 0;
    QString m_currentOperation;
};
