#pragma once

#include "ui/dialogs/SheetDialog.h"

#include <QString>

#include <functional>

class QLabel;
class QProgressBar;

// The sheet that follows a running bulk operation: "Bulk Operation", the engine's latest message, a bar and the
// share done. It holds no state of the run: the host writes the message and the fraction as the engine reports them.
// Cancel, Esc and the close button only call `onCancel` (which lowers the host's flag) and close the sheet; the run
// goes on. Always 400 x 200; a long message wraps inside it.
class BulkProgressView : public SheetDialog {
    Q_OBJECT
public:
    using Callback = std::function<void()>;

    static constexpr int sheetWidth = 400;
    static constexpr int sheetHeight = 200;

    BulkProgressView(const QString& message, double progress, Callback onCancel, QWidget* parent = nullptr);
    // A sheet that goes away while up (its window closed) still answers `onCancel`.
    ~BulkProgressView() override;

    // Builds the sheet and opens it over the frontmost window (SheetHost). The sheet deletes itself once closed.
    static BulkProgressView* present(const QString& message, double progress, Callback onCancel);

    QString message() const { return m_message; }
    void setMessage(const QString& message);
    double progress() const { return m_progress; }
    void setProgress(double progress);

    // "N% Complete": the fraction times 100, truncated toward zero (1/3 gives 33, 0.999 gives 99).
    static QString percentText(double progress);

private:
    void cancel();

    QString m_message;
    double m_progress = 0;
    Callback m_onCancel;
    QProgressBar* m_bar;
    QLabel* m_percent;
    QLabel* m_messageLabel;
};
