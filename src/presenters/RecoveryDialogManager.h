#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Presenter of the recovery sheet, in which the master password is typed to recover every file backed up to the
// synced folder. Its main button does not close the sheet: it marks the manager as recovering and hands the password
// to the caller, which closes the sheet when the recovery has ended. Only "Cancel" (Esc, the close button) closes it
// by itself.
class RecoveryDialogManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPresented READ isPresented WRITE setIsPresented NOTIFY isPresentedChanged)
    Q_PROPERTY(bool isRecovering READ isRecovering WRITE setIsRecovering NOTIFY isRecoveringChanged)

public:
    using RecoverCallback = std::function<void(const QString& masterPassword)>;
    using Callback = std::function<void()>;

    static RecoveryDialogManager& shared();
    explicit RecoveryDialogManager(QObject* parent = nullptr);

    bool isPresented() const { return m_isPresented; }
    bool isRecovering() const { return m_isRecovering; }
    void setIsPresented(bool value);
    void setIsRecovering(bool value);

    // Stores both callbacks, raises the flag and clears the recovering state.
    void show(RecoverCallback onRecover, Callback onCancel);
    // "Recover All Files": marks the manager as recovering and hands the password on as typed; the sheet stays.
    // Ignored while the sheet is down or a recovery runs.
    void recover(const QString& masterPassword);
    // "Cancel": lowers both flags, then runs onCancel. A recovery under way goes on. Ignored while the sheet is down.
    void cancel();
    // The caller's end of a recovery: lowers both flags.
    void complete();

signals:
    void isPresentedChanged();
    void isRecoveringChanged();

private:
    bool m_isPresented = false;
    bool m_isRecovering = false;
    // Written only by show().
    RecoverCallback m_onRecover;
    Callback m_onCancel;
};
