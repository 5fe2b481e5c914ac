/*
 * Keeps one question at a time and shows it as a sheet whose buttons answer it. The prompt holds
 * the texts, the flag and the caller's callback; the sheet copies the texts when it is built and
 * follows later changes of the "Cancel All" state by signal. A button closes the sheet through
 * closeThen with the prompt's answer as the follow-up, and the prompt then lowers its flag,
 * announces that and calls the caller back.
 */
#include "app/LinkRequestSheet.h"

#include "ui/design/Colors.h"
#include "ui/design/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// Created on first use and not deleted, so no static destructor ends it while something still
// refers to it at exit.
LinkRequestPrompt& LinkRequestPrompt::shared() {
    static LinkRequestPrompt* instance = new LinkRequestPrompt();
    return *instance;
}

// The earlier question is cancelled before any field changes, so its caller is called back while
// the old texts still stand. The signal comes last, when a receiver can read the complete new
// question.
void LinkRequestPrompt::show(const QString& title, const QString& message, const QString& actionTitle,
                             bool isDestructive, bool showCancelAll, Callback answered) {
    if (m_isPresented)
        cancel();
    m_title = title;
    m_message = message;
    m_actionTitle = actionTitle;
    m_isDestructive = isDestructive;
    m_showCancelAll = showCancelAll;
    m_answered = std::move(answered);
    m_isPresented = true;
    emit isPresentedChanged();
}

void LinkRequestPrompt::setShowCancelAll(bool value) {
    if (m_showCancelAll == value)
        return;
    m_showCancelAll = value;
    emit showCancelAllChanged();
}

// The flag and the callback are cleared before anyone is told. A second answer to the same
// question therefore stops at the first check, and the callback may call show() for the next
// question without having it overwritten here.
void LinkRequestPrompt::answer(Answer answer) {
    if (!m_isPresented)
        return;
    m_isPresented = false;
    const Callback answered = std::exchange(m_answered, nullptr);
    emit isPresentedChanged();
    if (answered)
        answered(answer);
}

LinkRequestSheet::LinkRequestSheet(LinkRequestPrompt* prompt, QWidget* parent)
    : SheetDialog(350, parent)
    , m_prompt(prompt) {
    setObjectName(QStringLiteral("linkRequestSheet"));
    setCancelPath([prompt] { prompt->cancel(); });
    setWindowTitle(prompt->title());

    const bool destructive = prompt->isDestructive();
    const auto header = DialogParts::header(
        destructive ? QStringLiteral("exclamationmark.triangle") : QStringLiteral("questionmark.circle"),
        destructive ? StandardColors::orange() : Colors::primary(), prompt->title(), prompt->message());
    column()->addWidget(header.widget);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(Spacing::md));
    auto* cancelAll = DialogParts::cancelAllButton();
    connect(cancelAll, &QPushButton::clicked, this, [this] { closeThen([this] { m_prompt->cancelAll(); }); });
    cancelAll->setVisible(prompt->showCancelAll());
    // The sheet is the connection's context, so the connection ends with it although the prompt
    // lives on. The sheet is fitted again because a button has come or gone.
    connect(prompt, &LinkRequestPrompt::showCancelAllChanged, this, [this, cancelAll] {
        cancelAll->setVisible(m_prompt->showCancelAll());
        fitToContent();
    });
    row->addWidget(cancelAll);
    auto* cancel =
        DialogParts::filledButton(QStringLiteral("Cancel"), Colors::bgBody(), QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, [this] { closeThen([this] { m_prompt->cancel(); }); });
    row->addWidget(cancel);
    row->addStretch(1);
    auto* action = DialogParts::filledButton(prompt->actionTitle(), destructive ? Colors::error() : Colors::primary(),
                                             QStringLiteral("confirmButton"));
    connect(action, &QPushButton::clicked, this, [this] { closeThen([this] { m_prompt->confirm(); }); });
    row->addWidget(action);
    column()->addLayout(row);
    // The request came from outside: the sheet opens on Cancel, and Return, perhaps typed for another window, never
    // carries it out on its own.
    setDefaultButton(cancel);
    fitToContent();
}
