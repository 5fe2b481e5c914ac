/*
 * Builds a sheet from a Notice and reports through one callback how it ended. The choice rows, the
 * closing button, the cancel path and the destructor all lead to answer(), which takes the
 * callback out of the member before closing, so a second route finds nothing left to call.
 */
#include "ui/dialogs/NoticeSheet.h"

#include "ui/design/Colors.h"
#include "ui/design/Typography.h"
#include "ui/dialogs/SheetHost.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

NoticeSheet::NoticeSheet(const Notice& notice, Answer answered, QWidget* parent)
    : SheetDialog(400, parent)
    , m_answered(std::move(answered)) {
    setObjectName(notice.objectName.isEmpty() ? QStringLiteral("noticeSheet") : notice.objectName);
    setWindowTitle(notice.title);
    setCancelPath([this] { answer(closed); });

    // A Notice that sets no colour carries an invalid QColor, which selects the primary colour.
    const QColor symbolColor = notice.symbolColor.isValid() ? notice.symbolColor : Colors::primary();
    DialogParts::Header header = DialogParts::header(notice.symbolName, symbolColor, notice.title, notice.message);
    header.message->setVisible(!notice.message.isEmpty());
    column()->addWidget(header.widget);

    if (!notice.details.isEmpty()) {
        // Lines that belong together (a list, steps): read from the left edge, in order.
        auto* details = DialogParts::label(notice.details, 13, QFont::Normal, Colors::textSecondary(), false,
                                           QStringLiteral("detailsLabel"));
        details->setWordWrap(true);
        details->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        column()->addWidget(details);
    }

    if (!notice.choices.isEmpty()) {
        auto* rows = new QVBoxLayout;
        rows->setSpacing(int(Spacing::md));
        for (int i = 0; i < notice.choices.size(); ++i) {
            const Choice& choice = notice.choices.at(i);
            auto* row = new ChoiceRow(choice.symbolName, choice.title, choice.description);
            row->setObjectName(choice.objectName);
            // The index is captured by value: it is the answer, and both the loop variable and the
            // choice reference are gone by the time of a click. Indexes start at 0, so none equals
            // `closed` (-1).
            connect(row, &QAbstractButton::clicked, this, [this, i] { answer(i); });
            rows->addWidget(row);
        }
        column()->addLayout(rows);
    }

    // Alone in its row: "OK" ends a notice, "Cancel" a choice. Return takes it only where there is nothing to choose.
    auto* close =
        DialogParts::filledButton(notice.closeTitle, notice.choices.isEmpty() ? Colors::primary() : Colors::bgBody(),
                                  QStringLiteral("closeButton"));
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch(1);
    buttons->addWidget(close, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    column()->addLayout(buttons);
    connect(close, &QPushButton::clicked, this, [this] { answer(closed); });
    if (notice.choices.isEmpty())
        setDefaultButton(close);
    fitToContent();
}

// Covers a sheet deleted while still up, for instance along with its parent. It has to happen in
// this destructor, as m_answered no longer exists once the base class destructor runs.
NoticeSheet::~NoticeSheet() {
    if (!isDismissed())
        answer(closed);
}

NoticeSheet* NoticeSheet::present(const Notice& notice, Answer answered) {
    auto* sheet = new NoticeSheet(notice, std::move(answered));
    SheetHost::present(sheet);
    return sheet;
}

// The callback moves into the closing action, which therefore does not need the sheet's members.
// std::exchange leaves m_answered definitely empty, which a plain move of a std::function does not
// promise.
void NoticeSheet::answer(int choice) {
    if (isDismissed())
        return;
    // Off the screen first: what the answer raises is hosted by the window underneath.
    closeThen([answered = std::exchange(m_answered, nullptr), choice] {
        // Calling an empty std::function throws, and a caller may pass no callback.
        if (answered)
            answered(choice);
    });
}
