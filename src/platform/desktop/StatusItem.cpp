/*
 * Owns a tray icon from construction until remove() and turns its activations into clicked().
 * After remove() the item can still be called, but changes do nothing and queries answer empty or
 * false.
 */
#include "platform/desktop/StatusItem.h"

#include <QSystemTrayIcon>

StatusItem::StatusItem(QObject* parent)
    : QObject(parent)
    , m_icon(std::make_unique<QSystemTrayIcon>()) {
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Double and middle clicks arrive with other reasons and are dropped.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
            emit clicked();
    });
}

StatusItem::~StatusItem() {
    remove();
}

namespace {
std::optional<bool> g_hostAvailableForTesting;
}

bool StatusItem::isHostAvailable() {
    // Tests whether an override is set, not its value: a stored false is returned too, without
    // asking the desktop.
    if (g_hostAvailableForTesting)
        return *g_hostAvailableForTesting;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusItem::setHostAvailableForTesting(std::optional<bool> available) {
    g_hostAvailableForTesting = available;
}

void StatusItem::setImage(const QIcon& image) {
    if (m_icon)
        m_icon->setIcon(image);
}

QIcon StatusItem::image() const {
    return m_icon ? m_icon->icon() : QIcon();
}

void StatusItem::show() {
    // A tray icon without an image is refused by the host: the item then stays out of the tray.
    if (m_icon && !m_icon->icon().isNull())
        m_icon->show();
}

void StatusItem::remove() {
    // The destructor calls this again after an explicit remove().
    if (!m_icon)
        return;
    m_icon->hide();
    m_icon.reset();
}

bool StatusItem::isVisible() const {
    return m_icon && m_icon->isVisible();
}

QRect StatusItem::geometry() const {
    return m_icon ? m_icon->geometry() : QRect();
}
