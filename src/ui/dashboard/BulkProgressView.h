#pragma once

#include "ui/dialogs/SheetDialog.h"

#include <QString>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

// The sheet that follows a running bulk operation: "Bulk Operation", the engine's latest message, a bar and the
// share done. It holds no state of the run: the host writes the message and the fraction as the engine reports them.
// With a stop set (setOnStop), Cancel and Esc ask the run to stop after the item in hand: the sheet stays, says so
// and takes no second Cancel until the host closes it at the run's end. Without one, and always for the close button
// and a closing host, the sheet only calls `onCancel` (which lowers the host's flag) and closes; the run goes on.
// Always 400 x 200; a long message wraps inside it.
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

    void setOnStop(Callback onStop) { m_onStop = std::move(onStop); }
    bool isStopping() const { return m_stopping; }

    QString message() const { return m_message; }
    void setMessage(const QString& message);
    double progress() const { return m_progress; }
    void setProgress(double progress);

    // "N% Complete": the fraction times 100, truncated toward zero (1/3 gives 33, 0.999 gives 99).
    static QString percentText(double progress);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void cancel();
    // Cancel and Esc: the stop when there is one, else the plain cancel.
    void cancelPressed();

    QString m_message;
    double m_progress = 0;
    Callback m_onCancel;
    Callback m_onStop;
    bool m_stopping = false;
    QPushButton* m_cancelButton;
    QProgressBar* m_bar;
    QLabel* m_percent;
    QLabel* m_messageLabel;
};
