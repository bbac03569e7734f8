/*
 * Shows a row's menu as a popup and relays its commands together with the service.
 */
#include "Views/RowMenuPopup.h"

RowMenuPopup::RowMenuPopup(QWidget *owner) : QObject(owner), m_owner(owner) {}

void RowMenuPopup::open(const Service &service, bool isPinned, const QPoint &globalPos)
{
    if (m_menu)
        m_menu->close();
    auto *menu = new RowMenu(service, isPinned, m_owner);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu, &RowMenu::commandTriggered, this, [this, service](RowMenu::Command command) {
        Q_EMIT commandTriggered(command, service);
    });
    // The QPointer turns null once the closed menu is deleted.
    m_menu = menu;
    menu->popup(globalPos);
}
