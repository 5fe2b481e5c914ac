#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Presenter of the sheet that asks how new items are protected: by password or by Touch ID. Each presentation ends
// in exactly one of its callbacks. A caller with more requests waiting behind this one may also offer "Cancel All".
class ProtectionMethodDialogManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPresented READ isPresented WRITE setIsPresented NOTIFY isPresentedChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(bool showCancelAll READ showCancelAll WRITE setShowCancelAll NOTIFY showCancelAllChanged)

public:
    using Callback = std::function<void()>;

    static ProtectionMethodDialogManager& shared();
    explicit ProtectionMethodDialogManager(QObject* parent = nullptr);

    bool isPresented() const { return m_isPresented; }
    QString title() const { return m_title; }
    bool showCancelAll() const { return m_showCancelAll; }
    // How many items the choice is for, and the sheet's question for that many.
    int itemCount() const { return m_itemCount; }
    QString question() const { return questionFor(m_itemCount); }
    static QString questionFor(int itemCount);

    void setIsPresented(bool value);
    void setTitle(const QString& value);
    // Shows or hides "Cancel All" on the sheet up now; only a presentation with an onCancelAll shows it.
    void setShowCancelAll(bool value);

    // Stores the title and the three callbacks, then raises the flag. A sheet still up for an earlier caller is
    // cancelled first (its onCancel runs).
    // `onCancelAll`: what "Cancel All" does, for a caller that offers it (hidden until setShowCancelAll(true)).
    // `itemCount`: how many items the choice is for.
    void show(const QString& title, Callback onPasswordProtection, Callback onTouchIDProtection, Callback onCancel,
              Callback onCancelAll = {}, int itemCount = 1);
    // The three controls: each lowers the flag, then runs its callback when one is set. They do nothing when the
    // sheet is not up.
    void passwordProtection();
    void touchIDProtection();
    // Also Esc and the window's close button.
    void cancel();
    // Ends this presentation and the caller's others waiting: onCancelAll runs (onCancel when there is none).
    void cancelAll();

signals:
    void isPresentedChanged();
    void titleChanged();
    void showCancelAllChanged();

private:
    void finish(const Callback& callback);

    bool m_isPresented = false;
    QString m_title;
    bool m_showCancelAll = false;
    int m_itemCount = 1;
    // Written only by show(); kept after the sheet closes until the next show() replaces them.
    Callback m_onPasswordProtection;
    Callback m_onTouchIDProtection;
    Callback m_onCancel;
    Callback m_onCancelAll;
};
