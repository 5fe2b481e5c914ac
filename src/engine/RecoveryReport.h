#pragma once

#include <QString>
#include <QStringList>

// What a recovery did with each backup, each list in the order the backups were handled. One backup's failure never
// stops the others, so a run ends with all three.
struct RecoveryReport {
    // The folder chosen to recover into.
    QString folder;
    // Full paths of the files and folders written decrypted.
    QStringList recovered;
    // Full paths of the backups that could not be opened with the master password given, copied into the folder
    // unchanged (still encrypted). They are not recovered files.
    QStringList copiedUnchanged;
    // Backups that were neither recovered nor copied: "<name>: <error>", one line each. A listed file that is no
    // backup at all (it starts with neither format's magic) is not copied: "<listed name>: not a backup".
    QStringList failures;

    // The file names (last path components) of `paths`, in order.
    static QStringList fileNames(const QStringList& paths);

    // "Recovered N items." (or "No items were recovered."; a backup may hold a folder), followed by the backups copied
    // unchanged and the failures, each with its names in their visible form.
    QString summary() const;
};
