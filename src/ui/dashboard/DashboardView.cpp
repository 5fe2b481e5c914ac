#include "ui/dashboard/DashboardView.h"

#include "engine/OstrevelManager.h"
#include "ui/design/Colors.h"
#include "ui/design/Typography.h"

#include <QListWidget>
#include <QVBoxLayout>

DashboardView::DashboardView(QWidget* parent)
    : QWidget(parent)
    , m_list(new QListWidget(this)) {
    setObjectName(QStringLiteral("dashboard"));
    m_list->setObjectName(QStringLiteral("itemList"));
    m_list->setAccessibleName(QStringLiteral("Protected items"));
    m_list->setFont(Typography::body());
    QPalette palette = m_list->palette();
    palette.setColor(QPalette::Base, Colors::bgBody());
    palette.setColor(QPalette::Text, Colors::textPrimary());
    m_list->setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
}

void DashboardView::showPreferences() {
    if (m_showingSettings)
        return;
    m_showingSettings = true;
    emit showingSettingsChanged();
}

void DashboardView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_engineTaken)
        return;
    m_engineTaken = true;
    connect(&OstrevelManager::shared(), &OstrevelManager::protectedItemsChanged, this, &DashboardView::refresh);
    refresh();
}

void DashboardView::refresh() {
    m_list->clear();
    for (const auto& item : OstrevelManager::shared().protectedItems())
        m_list->addItem(item.originalName);
}
