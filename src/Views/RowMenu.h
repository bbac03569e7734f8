#pragma once

#include "Models/Service.h"

#include <QMenu>

// The menu of one service row, shared by its context menu and its "more" button. The
// folder entries appear only for a service with a folder; "Stop Server" is drawn in the
// palette's warning colour. Below a divider after it: "Copy Command Line", and "Stop with Its
// Launcher" for a server that a watcher would restart.
class RowMenu : public QMenu
{
    Q_OBJECT

public:
    enum class Command
    {
        openInBrowser,
        copyUrl,
        copyPort,
        togglePin,
        reveal,
        openInEditor,
        openInTerminal,
        stop,
        copyCommandLine,
        stopWithLauncher,
    };
    Q_ENUM(Command)

    RowMenu(const Service &service, bool isPinned, QWidget *parent = nullptr);

    // The entry that performs `command`, or null when the menu does not offer it.
    QAction *action(Command command) const;

Q_SIGNALS:
    void commandTriggered(RowMenu::Command command);

protected:
    void initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const override;

private:
    void addCommand(const QString &text, Command command);

    QAction *m_stop = nullptr;
    QAction *m_stopWithLauncher = nullptr;
};
