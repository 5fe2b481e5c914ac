/*
 * Builds the closing message of a recovery from the report's three lists, cutting full paths of
 * copied backups to file names in visible form on the way.
 */
#include "engine/RecoveryReport.h"

#include "platform/base/VisiblePath.h"

#include <QFileInfo>

// Works on the path text alone, so duplicates stay and a path ending in a slash gives an empty
// name.
QStringList RecoveryReport::fileNames(const QStringList& paths) {
    QStringList names;
    for (const QString& path : paths)
        names << QFileInfo(path).fileName();
    return names;
}

QString RecoveryReport::summary() const {
    QString text = recovered.isEmpty()     ? QStringLiteral("No items were recovered.")
                   : recovered.size() == 1 ? QStringLiteral("Recovered 1 item.")
                                           : QStringLiteral("Recovered %1 items.").arg(recovered.size());
    QStringList copied;
    for (const QString& name : fileNames(copiedUnchanged))
        copied << VisiblePath::shown(name);
    if (!copiedUnchanged.isEmpty()) {
        text += QStringLiteral(" %1 backups could not be decrypted with this master password; they were copied "
                               "unchanged:\n")
                    .arg(copiedUnchanged.size()) +
                copied.join(QLatin1Char('\n'));
    }
    // Failure lines are joined as they stand, so whoever fills the list must already have put
    // their names in visible form.
    if (!failures.isEmpty()) {
        // The copied list ends without a newline, so a blank line must part it from this one;
        // straight after the opening sentence a space is enough.
        text += (copiedUnchanged.isEmpty() ? QStringLiteral(" ") : QStringLiteral("\n\n")) +
                QStringLiteral("%1 backups could not be recovered:\n").arg(failures.size()) +
                failures.join(QLatin1Char('\n'));
    }
    return text;
}
