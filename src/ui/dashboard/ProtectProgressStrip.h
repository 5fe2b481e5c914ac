#pragma once

#include "engine/OstrevelManager.h"

#include <QHash>
#include <QList>
#include <QWidget>

class QVBoxLayout;

// The protects under way, one line each: "Protecting <name>..." with a spinner while the item's size is not known,
// then a bar of the bytes sealed over the size (a folder's entries archived weigh beside its bytes). Hidden while none
// runs. A protect takes seconds for a large item and its row only appears at the end: this is what the window shows
// meanwhile.
class ProtectProgressStrip : public QWidget {
    Q_OBJECT
public:
    explicit ProtectProgressStrip(QWidget* parent = nullptr);

    // The engine's list of protects under way, in its order.
    void setProtects(const QList<OstrevelManager::ProtectProgress>& protects);

private:
    class Line;
    QVBoxLayout* m_lines;
    QHash<QString, Line*> m_byPath;
};
