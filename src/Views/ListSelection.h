#pragma once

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
// rebuilt underneath keeps it.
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

    ServiceListView *m_view;
    QString m_selectedId;
    QString m_selectedBeforeReset;
};
