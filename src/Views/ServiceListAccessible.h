#pragma once

#include "Views/ServiceRowDelegate.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QString>

class ServiceListView;

// What assistive tools see of the service list: a list of rows, each read as the service's
// name, framework, address, pid and status, holding the row's buttons (Open, Copy URL, Stop
// and the menu) that a tool can press, each with its key. The rows are painted, not widgets;
// their interfaces are made on demand and kept by service id while the service is listed.
// Rows that come and go are announced as children added and removed, a row whose name or
// description changes (its status, latency, name) as that change, so that screen readers
// watching the list hear it and never ask about a row that has gone.
class ServiceListAccessible : public QAccessibleWidget
{
public:
    explicit ServiceListAccessible(ServiceListView *view);
    ~ServiceListAccessible() override;

    // Installs the factory that gives every ServiceListView this interface; once is enough.
    static void install();

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;

    ServiceListView *view() const;

    // The interface of a row (for none or body) or of one of its buttons; null when the row
    // is not listed.
    static QAccessibleInterface *controlInterface(ServiceListView *view, const QString &id,
                                                  ServiceRowDelegate::Control control);

    // What the view hands on from its model, while assistive tools listen.
    static void rowsAboutToBeRemoved(ServiceListView *view, int first, int last);
    static void rowsInserted(ServiceListView *view, int first, int last);
    static void aboutToReset(ServiceListView *view);
    static void reset(ServiceListView *view);
    static void rowsChanged(ServiceListView *view, int first, int last);

private:
    static ServiceListAccessible *of(ServiceListView *view);
    void forget(const QString &id);

    mutable QHash<QString, QAccessible::Id> m_rows;
    // What each row was last announced as: its name and description.
    QHash<QString, std::pair<QString, QString>> m_announced;
};
