#pragma once

#include <QString>
#include <QWidget>

class QLabel;

// What the content area shows when the list has no rows: "Nothing running", or "No matches"
// while a search text is typed.
class EmptyStateView : public QWidget
{
    Q_OBJECT

public:
    explicit EmptyStateView(QWidget *parent = nullptr);

    bool isSearching() const { return m_searching; }
    void setSearching(bool searching);

    // The symbol name of the icon shown.
    QString symbol() const;

private:
    bool m_searching = false;
    QWidget *m_icon;
    QLabel *m_title;
    QLabel *m_message;
};
