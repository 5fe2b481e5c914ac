#pragma once

#include "ui/dialogs/SheetDialog.h"

#include <QStringList>

#include <functional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class RoundedSurface;
class SymbolView;

// The last question before items are shredded for good: their full paths, a warning, a tick box and a typed phrase.
// The shred button (also Return) responds only when the box is ticked and the phrase matches. Each button closes the
// sheet and then calls back. Esc and the close button run `onCancel`. A sheet staged while a request handed to the
// application is in hand also offers "Cancel All" while other requests wait behind it (WaitingRequests): it ends
// them, then runs `onCancel`.
class ShredConfirmationDialog : public SheetDialog {
    Q_OBJECT
public:
    using Callback = std::function<void()>;

    static inline const QString confirmationPhrase = QStringLiteral("shred permanently");

    // `itemNames` are the targets' full paths, each shown wrapped within its row (beyond eight lines the middle of
    // the path is elided and the whole of it is the row's tooltip).
    ShredConfirmationDialog(const QStringList& itemNames, Callback onConfirm, Callback onCancel,
                            QWidget* parent = nullptr);

    // Opens a new sheet over the host window.
    static ShredConfirmationDialog* present(const QStringList& itemNames, Callback onConfirm, Callback onCancel);

    // Where recovery backups of the targets are kept: shred leaves them, and the sheet says so, naming the files where
    // they are known (backups are named by item id, so the user could not tell which is whose). `items` is how many
    // of the targets have one; none hides the line. `syncedFiles`: the synced folder's backup files, as paths to show;
    // `driveFiles`: the names of the Google Drive ones.
    struct RecoveryBackups {
        int items = 0;
        bool inSyncedFolder = false;
        bool onGoogleDrive = false;
        QStringList syncedFiles;
        QStringList driveFiles;
    };
    void setRecoveryBackups(const RecoveryBackups& backups);
    // "A recovery backup of this item is kept in the synced folder as “~/Sync/Documents/CobaltWrenBackups/<id>.backup”;
    // delete it there to remove every copy." (empty when there is none). `targets` is how many items the sheet shows.
    static QString recoveryBackupText(const RecoveryBackups& backups, int targets);
    QString recoveryBackupText() const;

    // Beyond this many bytes the sheet says that the shred may take several minutes.
    static constexpr qint64 longShredBytes = qint64(1) << 30;
    // What the targets hold, once it has been counted: more than longShredBytes adds the line about the time.
    void setBytesToShred(qint64 bytes);
    bool saysItTakesLong() const;

    // Whether `text`, lower-cased and trimmed, is the phrase.
    static bool phraseMatches(const QString& text);

    const QStringList& itemNames() const { return m_itemNames; }
    bool hasReadWarning() const { return m_hasReadWarning; }
    QString confirmationText() const;
    bool isConfirmEnabled() const;

private:
    void refresh();

    QStringList m_itemNames;
    Callback m_onConfirm;
    Callback m_onCancel;
    bool m_hasReadWarning = false;
    SymbolView* m_tickSymbol;
    RoundedSurface* m_fieldBox;
    QLineEdit* m_field;
    QPushButton* m_shredButton;
    QLabel* m_backupsLabel;
    QLabel* m_durationLabel;
};
