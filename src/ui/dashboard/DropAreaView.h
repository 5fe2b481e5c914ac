#pragma once

#include "engine/OstrevelManager.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class SymbolView;

// The dashboard's drop zone: files and folders dragged from a file manager and dropped here are handed to the host
// as local paths (other URLs are ignored). While a drag of local files hovers, the symbol and the text take the
// accent colour; the dashed border stays as it is.
class DropAreaView : public QWidget {
    Q_OBJECT
public:
    static constexpr int zoneHeight = 96;

    explicit DropAreaView(QWidget* parent = nullptr);

    bool isTargeted() const { return m_isTargeted; }
    // What the symbol and the text are drawn in now.
    QColor contentColor() const;

    // What a drop asks of the dashboard.
    struct Decision {
        enum class Kind {
            nothing,     // no path
            protectOne,  // the single-item protect flow for `paths.first()`
            protectBulk, // the bulk protect with `paths` (the accepted ones, even when only one is left)
            showError,   // the error sheet with `errorMessage`
        };
        Kind kind = Kind::nothing;
        QStringList paths;
        QString errorMessage;
    };
    using Eligibility = std::function<OstrevelManager::Eligibility(const QString& path)>;
    // One path: protect it, or tell the engine's reason ("Cannot protect this file" when it gives none). Several:
    // the accepted ones, in order, go to the bulk protect; none accepted: "None of the selected items can be
    // protected".
    static Decision decide(const QStringList& paths, const Eligibility& canProtectItem);
    // The same with the engine's own check.
    static Decision decide(const QStringList& paths);

signals:
    // Local paths of one drop, in the order given, each once; never empty.
    void dropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class Zone;
    void setTargeted(bool targeted);

    bool m_isTargeted = false;
    Zone* m_zone;
    SymbolView* m_symbol;
    QLabel* m_text;
};
