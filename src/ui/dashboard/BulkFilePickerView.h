#pragma once

#include "platform/desktop/FileDialogs.h"
#include "platform/fs/PathObjects.h"
#include "ui/dialogs/SheetDialog.h"

#include <QHash>
#include <QStringList>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The bulk picker sheet: the user gathers files and folders in one or more picks, sees them listed (each item once;
// items the engine would refuse are left out, and the sheet says which and why until the next pick), removes some,
// and protects them all at once.
// "Protect N Items" emits filesSelected() with the list, and the objects each path named when it joined the list (what
// the user was shown, for the protect to compare and act on); Cancel, Esc and the close button discard it. Every way of
// closing emits closed() once, after the sheet is gone (so a sheet the host raises next is not hosted by this one).
// Each presentation starts with an empty list.
class BulkFilePickerView : public SheetDialog {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 400;

    explicit BulkFilePickerView(QWidget* parent = nullptr);
    ~BulkFilePickerView() override;

    // Builds the sheet and opens it over the frontmost window (SheetHost). The sheet deletes itself once closed.
    static BulkFilePickerView* present();

    const QStringList& selectedPaths() const { return m_selectedPaths; }
    // What the last pick left out, one line an item ("“Project” is already protected."); empty when nothing was.
    QString leftOutText() const;
    bool showingFilePicker() const { return m_showingFilePicker; }

    // "Select Files & Folders": the chooser for files and folders, several at once.
    void chooseItems();
    // The chooser's answer: new items the engine accepts join the list in the order given; a cancelled or failed
    // pick changes nothing.
    void handleFileSelection(const FileDialogs::Result& result);
    void removePath(const QString& path);
    void clearAll();
    // "Protect N Items": hands over the list and closes. Nothing happens while the list is empty.
    void protect();

signals:
    void filesSelected(const QStringList& paths, const QList<PathObjects>& objects);
    void closed();

private:
    void cancel();
    void refresh();
    QWidget* buildRow(const QString& path);

    QStringList m_selectedPaths;
    QHash<QString, PathObjects> m_shownObjects;
    bool m_showingFilePicker = false;
    bool m_closedSent = false;
    QWidget* m_listPanel;
    QLabel* m_listHeading;
    QLabel* m_leftOutLabel;
    QScrollArea* m_scroll;
    QWidget* m_rows;
    QVBoxLayout* m_rowsLayout;
    QWidget* m_buttonRow;
    QPushButton* m_protectButton;
};
