#pragma once

#include "Models/Service.h"

#include <QMenu>

// The menu of one service row, shared by its context menu and its "more" button. Its entries
// and their order are one table (entries() in RowMenu.cpp): what the menu is asked to offer
// goes there, in its place, with the condition under which it shows. The stop entries are
// drawn in the palette's warning colour in every state.
class RowMenu : public QMenu
{
    Q_OBJECT

public:
    enum class Command
    {
        openInBrowser,
        copyUrl,
        copyNetworkUrl,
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
    // Whether the entry stops something: drawn in the warning colour.
    static bool isDestructive(Command command);

Q_SIGNALS:
    void commandTriggered(RowMenu::Command command);

protected:
    void initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const override;

private:
    void addCommand(const QString &text, Command command);
};
