#pragma once

#include "Models/Service.h"
#include "Views/RowMenu.h"

#include <QObject>
#include <QPointer>

// The one row menu open at a time, over the list that owns it. The menu acts on the service
// as it was when the menu opened.
class RowMenuPopup : public QObject
{
    Q_OBJECT

public:
    explicit RowMenuPopup(QWidget *owner);

    // The row menu open right now, if any.
    RowMenu *menu() const { return m_menu; }
    // Closes any menu open and opens the service's at `globalPos`.
    void open(const Service &service, bool isPinned, const QPoint &globalPos);

Q_SIGNALS:
    void commandTriggered(RowMenu::Command command, const Service &service);

private:
    QWidget *m_owner;
    QPointer<RowMenu> m_menu;
};
