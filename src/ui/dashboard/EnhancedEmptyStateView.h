#pragma once

#include <QWidget>

// What the item region shows while the engine holds no item at all: a symbol, "No protected items yet" and a hint
// naming the two ways to protect a first item. No controls; it reads nothing but the design tokens.
class EnhancedEmptyStateView : public QWidget {
    Q_OBJECT
public:
    static constexpr int hintInset = 40;

    explicit EnhancedEmptyStateView(QWidget* parent = nullptr);

    static QString emptyTitle();
};
