#pragma once

#include "Views/ServiceRowDelegate.h"

#include <QObject>
#include <QSet>
#include <QString>

class QFocusEvent;
class QKeyEvent;
class QModelIndex;
class ServiceListView;

// The keyboard's side of the list: the row it acts on, moved by Up and Down and drawn while
// the list has the focus, and the keys that act on that row. The row is the view's current
// and only selected one, so assistive tools follow it; it is kept by service id, so a list
// rebuilt underneath keeps it. Entering the list with Tab or Shift+Tab focuses the selected
// row, or the first. Right and Left move the focus between the row and its buttons (Open,
// Copy URL, Stop, More Actions), where Space, Enter or Return press the focused one.
class ListSelection : public QObject
{
    Q_OBJECT

public:
    explicit ListSelection(ServiceListView *view);

    // The selected row's service id; empty when none.
    QString selectedId() const;
    // Whether the row is drawn selected: it is, and the list has the focus.
    bool showsSelected(const QString &id) const;
    // Selects the row `step` rows below the selected one (above for a negative step), within
    // the list; without a selection, the first row going down and the last going up. Takes
    // the keyboard focus, so the selection shows.
    void moveSelection(int step);
    // Ends the selection.
    void clear();
    // The selected row's button that holds the keyboard focus; none while the row itself
    // does, or while the list has no focus.
    ServiceRowDelegate::Control focusedButton() const;

    // What the view hands on from its own events.
    void currentChanged(const QModelIndex &current);
    void focusIn(QFocusEvent *event, bool hadCurrent);
    void focusOut(QFocusEvent *event);
    // Acts on the key; false for a key that belongs to the view around the list.
    bool keyPress(QKeyEvent *event);
    void aboutToReset();
    // After a change of the list: the same service stays selected through a rebuild.
    void listChanged(const QSet<QString> &listed);

private:
    void select(int row);
    void focusButton(ServiceRowDelegate::Control button);
    // Tells assistive tools where the focus is now: on the selected row or its button.
    void announceFocus();

    ServiceListView *m_view;
    QString m_selectedId;
    QString m_selectedBeforeReset;
    ServiceRowDelegate::Control m_button = ServiceRowDelegate::Control::none;
};
