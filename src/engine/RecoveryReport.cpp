#include "engine/RecoveryReport.h"

#include <QFileInfo>

QStringList RecoveryReport::fileNames(const QStringList& paths) {
    QStringList names;
    for (const QString& path : paths)
        names << QFileInfo(path).fileName();
    return names;
}

QString RecoveryReport::summary() const {
    QString text = recovered.isEmpty() ? QStringLiteral("No files were recovered.")
                                       : QStringLiteral("Recovered %1 files.").arg(recovered.size());
    if (!copiedUnchanged.isEmpty()) {
        text += QStringLiteral(" %1 backups could not be decrypted with this master password; they were copied "
                               "unchanged:\n")
                    .arg(copiedUnchanged.size()) +
                fileNames(copiedUnchanged).join(QLatin1Char('\n'));
    }
    if (!failures.isEmpty()) {
        text += (copiedUnchanged.isEmpty() ? QStringLiteral(" ") : QStringLiteral("\n\n")) +
                QStringLiteral("%1 backups could not be recovered:\n").arg(failures.size()) +
                failures.join(QLatin1Char('\n'));
    }
    return text;
}
