#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPushButton;

// The bar above the item list (it does not scroll with it): "Select"/"Done" switches selection mode, and in
// selection mode "Select All"/"Deselect All" selects every listed item or none. The host keeps the mode and the
// selection; the header shows what it is given and asks for changes.
class SelectionHeader : public QWidget {
    Q_OBJECT
public:
    explicit SelectionHeader(QWidget* parent = nullptr);

    // What to show: the mode, the number of selected ids and the number of listed items.
    void setState(bool isInSelectionMode, int selectedCount, int listedCount);
    bool isInSelectionMode() const { return m_isInSelectionMode; }

    // "Deselect All" exactly when the counts are equal: only the counts are compared, not the ids.
    static QString selectAllTitle(int selectedCount, int listedCount);
    // The selection after "Select All"/"Deselect All": every listed id when the counts differ (ids of hidden items
    // are dropped), else none.
    static QSet<QString> selectAllResult(const QSet<QString>& selected, const QStringList& listedIds);

signals:
    // "Select" (true) or "Done" (false). Leaving the mode empties the selection: the host does that.
    void selectionModeToggled(bool isInSelectionMode);
    // "Select All"/"Deselect All" was pressed: the host applies selectAllResult().
    void selectAllClicked();

private:
    QPushButton* m_modeButton;
    QPushButton* m_selectAllButton;
    bool m_isInSelectionMode = false;
};
