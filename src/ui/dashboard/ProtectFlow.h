#pragma once

#include "platform/base/AppError.h"
#include "platform/desktop/FileDialogs.h"
#include "platform/fs/PathObjects.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class QWidget;

// Protecting one item from the dashboard: the file chooser, the eligibility check, the master-password gate, the
// protection-method and password sheets, and the engine. Failures go to the dashboard's error channel; a cancel
// anywhere ends the flow without a message (a cancel in either sheet also ends the master-password session).
class ProtectFlow : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showingFilePicker READ showingFilePicker NOTIFY showingFilePickerChanged)

public:
    using ErrorReporter = std::function<void(const QString& message, ErrorKind kind)>;

    explicit ProtectFlow(ErrorReporter reportError, QObject* parent = nullptr);

    // "Protect New Item": one file or folder from the chooser, shown over `window`.
    void chooseItem(QWidget* window);
    bool showingFilePicker() const { return m_showingFilePicker; }

    // The chooser's answer: the objects the chosen path names are taken here.
    void handleFileSelection(const FileDialogs::Result& result);
    // The flow from the gate on, for an item that passed the eligibility check. `shown`: the objects its path named
    // when the user chose it; the protect meets them, or refuses with nothing done. A second request for an item
    // whose flow is still running is ignored.
    void showProtectionDialog(const PathObjects& shown);
    void showPasswordDialog(const PathObjects& shown, bool useTouchID);

    bool isRunning(const QString& path) const { return m_running.contains(path); }

signals:
    void showingFilePickerChanged();

private:
    void startProtect(const PathObjects& shown, const QString& password, bool useTouchID);
    void resetSession(const QString& path);
    void finished(const QString& path);

    ErrorReporter m_reportError;
    bool m_showingFilePicker = false;
    QSet<QString> m_running;
};
