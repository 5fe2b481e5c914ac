#pragma once

#include "ui/dialogs/DialogParts.h"
#include "ui/dialogs/SheetDialog.h"

#include <QColor>
#include <QList>
#include <QString>

#include <functional>

// A notice or a choice on the sheets' own look: the header (a symbol, a title, a message), a block of lines read in
// order (left-aligned, when there are details), the choices as whole-row buttons, and one closing button. Every
// presentation ends in exactly one answer: the chosen row's index, or `closed` for the closing button, Esc, the
// window's close button and a closing host.
class NoticeSheet : public SheetDialog {
    Q_OBJECT
public:
    static constexpr int closed = -1;

    struct Choice {
        QString symbolName;
        QString title;
        QString description;
        QString objectName;
    };
    struct Notice {
        QString objectName;
        QString symbolName = QStringLiteral("info.circle.fill");
        QColor symbolColor;
        QString title;
        QString message;
        QString details;
        QList<Choice> choices;
        QString closeTitle = QStringLiteral("OK");
    };
    using Answer = std::function<void(int choice)>;

    NoticeSheet(const Notice& notice, Answer answered, QWidget* parent = nullptr);
    ~NoticeSheet() override;

    // Builds the sheet and opens it over the frontmost window (SheetHost). It deletes itself once closed.
    static NoticeSheet* present(const Notice& notice, Answer answered);

private:
    void answer(int choice);

    Answer m_answered;
};
