#include "Views/RowMenu.h"

#include "Views/Theme.h"
#include "Views/ViewStyle.h"

#include <QStyleOptionMenuItem>

RowMenu::RowMenu(const Service &service, bool isPinned, QWidget *parent) : QMenu(parent)
{
    ViewStyle::styleMenu(this);
    addCommand(tr("Open in Browser"), Command::openInBrowser);
    addCommand(tr("Copy URL"), Command::copyUrl);
    addCommand(tr("Copy Port"), Command::copyPort);
    addSeparator();
    addCommand(isPinned ? tr("Unpin") : tr("Pin to Top"), Command::togglePin);
    if (service.folderPath) {
        addSeparator();
#ifdef Q_OS_MACOS
        addCommand(tr("Reveal in Finder"), Command::reveal);
#else
        addCommand(tr("Reveal in File Manager"), Command::reveal);
#endif
        addCommand(tr("Open in Editor"), Command::openInEditor);
        addCommand(tr("Open in Terminal"), Command::openInTerminal);
    }
    addSeparator();
    addCommand(tr("Stop Server"), Command::stop);
    m_stop = action(Command::stop);
    addSeparator();
    addCommand(tr("Copy Command Line"), Command::copyCommandLine);
    if (service.launcher) {
        addCommand(tr("Stop with Its Launcher"), Command::stopWithLauncher);
        m_stopWithLauncher = action(Command::stopWithLauncher);
    }
}

QAction *RowMenu::action(Command command) const
{
    const QList<QAction *> entries = actions();
    for (QAction *entry : entries) {
        if (!entry->isSeparator() && entry->data().value<Command>() == command)
            return entry;
    }
    return nullptr;
}

void RowMenu::addCommand(const QString &text, Command command)
{
    QAction *entry = addAction(text);
    entry->setData(QVariant::fromValue(command));
    connect(entry, &QAction::triggered, this,
            [this, command] { Q_EMIT commandTriggered(command); });
}

void RowMenu::initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const
{
    QMenu::initStyleOption(option, action);
    if (action != m_stop && (!m_stopWithLauncher || action != m_stopWithLauncher))
        return;
    // The destructive entry: its text in the warning colour in every state but the
    // highlighted one, where the style's own contrast keeps it legible.
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
        option->palette.setColor(role, Theme::offline());
}
