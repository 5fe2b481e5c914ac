#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Presenter of the sheet that confirms taking one item out of protection. Each presentation ends in exactly one of
// the two callbacks.
class RemoveProtectionDialogManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPresented READ isPresented WRITE setIsPresented NOTIFY isPresentedChanged)
    Q_PROPERTY(QString itemName READ itemName WRITE setItemName NOTIFY itemNameChanged)

public:
    using Callback = std::function<void()>;

    static RemoveProtectionDialogManager& shared();
    explicit RemoveProtectionDialogManager(QObject* parent = nullptr);

    bool isPresented() const { return m_isPresented; }
    QString itemName() const { return m_itemName; }

    void setIsPresented(bool value);
    void setItemName(const QString& value);

    // Stores the name and both callbacks, then raises the flag. A sheet still up for an earlier caller is cancelled
    // first (its onCancel runs).
    void show(const QString& itemName, Callback onRemove, Callback onCancel);
    // "Remove Protection": lowers the flag, then runs onRemove. Does nothing when the sheet is not up.
    void remove();
    // "Cancel", Esc and the window's close button: lowers the flag, then runs onCancel. Does nothing when not up.
    void cancel();

signals:
    void isPresentedChanged();
    void itemNameChanged();

private:
    void finish(const Callback& callback);

    bool m_isPresented = false;
    QString m_itemName;
    // Written only by show(); kept after the sheet closes until the next show() replaces them.
    Callback m_onRemove;
    Callback m_onCancel;
};
