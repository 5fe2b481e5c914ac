#pragma once

#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/SheetDialog.h"

#include <QObject>
#include <QString>

#include <functional>

class QPushButton;

// The question asked before a request that came by a "cobaltwren:" link acts: it names the action and the item
// ("Unlock /home/me/plan.txt?"), with the action's button and "Cancel", and, while other such requests wait,
// "Cancel All". Each presentation ends in exactly one answer.
class LinkRequestPrompt : public QObject {
    Q_OBJECT
public:
    enum class Answer { go, cancel, cancelAll };
    using Callback = std::function<void(Answer)>;

    static LinkRequestPrompt& shared();

    bool isPresented() const { return m_isPresented; }
    QString title() const { return m_title; }
    QString message() const { return m_message; }
    QString actionTitle() const { return m_actionTitle; }
    bool isDestructive() const { return m_isDestructive; }
    bool showCancelAll() const { return m_showCancelAll; }

    // Fills the texts, then raises the flag. A question still up for an earlier caller ends as Cancel first.
    void show(const QString& title, const QString& message, const QString& actionTitle, bool isDestructive,
              bool showCancelAll, Callback answered);
    // The action's button, "Cancel" (also Esc and the window's close button) and "Cancel All": each lowers the flag,
    // then answers. Nothing when the question is not up.
    void confirm() { answer(Answer::go); }
    void cancel() { answer(Answer::cancel); }
    void cancelAll() { answer(Answer::cancelAll); }
    // Other requests came to wait while the question is up (or all of them went).
    void setShowCancelAll(bool value);

signals:
    void isPresentedChanged();
    void showCancelAllChanged();

private:
    void answer(Answer answer);

    bool m_isPresented = false;
    QString m_title;
    QString m_message;
    QString m_actionTitle;
    bool m_isDestructive = false;
    bool m_showCancelAll = false;
    Callback m_answered;
};

// The sheet of LinkRequestPrompt. It opens on Cancel, which Return presses until the user moves the focus.
class LinkRequestSheet : public SheetDialog {
    Q_OBJECT
public:
    explicit LinkRequestSheet(LinkRequestPrompt* prompt, QWidget* parent = nullptr);

private:
    LinkRequestPrompt* m_prompt;
};
