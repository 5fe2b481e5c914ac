#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Presenter of the sheet that asks how new items are protected: by password or by Touch ID. Each presentation ends
// in exactly one of the three callbacks.
class ProtectionMethodDialogManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPresented READ isPresented WRITE setIsPresented NOTIFY isPresentedChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)

public:
    using Callback = std::function<void()>;

    static ProtectionMethodDialogManager& shared();
    explicit ProtectionMethodDialogManager(QObject* parent = nullptr);

    bool isPresented() const { return m_isPresented; }
    QString title() const { return m_title; }
    // How many items the choice is for, and the sheet's question for that many.
    int itemCount() const { return m_itemCount; }
    QString question() const { return questionFor(m_itemCount); }
    static QString questionFor(int itemCount);

    void setIsPresented(bool value);
    void setTitle(const QString& value);

    // Stores the title and the three callbacks, then raises the flag. A sheet still up for an earlier caller is
    // cancelled first (its onCancel runs).
    void show(const QString& title, Callback onPasswordProtection, Callback onTouchIDProtection, Callback onCancel,
              int itemCount = 1);
    // The three controls: each lowers the flag, then runs its callback when one is set. They do nothing when the
    // sheet is not up.
    void passwordProtection();
    void touchIDProtection();
    // Also Esc and the window's close button.
    void cancel();

signals:
    void isPresentedChanged();
    void titleChanged();

private:
    void finish(const Callback& callback);

    bool m_isPresented = false;
    QString m_title;
    int m_itemCount = 1;
    // Written only by show(); kept after the sheet closes until the next show() replaces them.
    Callback m_onPasswordProtection;
    Callback m_onTouchIDProtection;
    Callback m_onCancel;
};
