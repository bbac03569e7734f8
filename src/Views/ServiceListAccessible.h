#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QString>

class ServiceListView;

// What assistive tools see of the service list: a list of rows, each read as the service's
// name, framework, address, pid and status, holding the row's buttons (Open, Copy URL, Stop
// and the menu) that a tool can press. The rows are painted, not widgets; their interfaces
// are made on demand and kept by service id while the service is listed.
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

private:
    mutable QHash<QString, QAccessible::Id> m_rows;
};
