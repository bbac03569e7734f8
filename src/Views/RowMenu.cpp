#include "Views/RowMenu.h"

#include "Core/VisibleText.h"
#include "Platform/linux/NetworkAddress.h"
#include "Views/Theme.h"
#include "Views/ViewStyle.h"

#include <QStyleOptionMenuItem>

namespace {

using Command = RowMenu::Command;

// The menu in order. Entries of one group sit together; a divider separates groups that
// both show entries.
struct Entry
{
    Command command;
    int group;
};

constexpr Entry entries[] = {
    {Command::openInBrowser, 0}, {Command::copyUrl, 0},          {Command::copyNetworkUrl, 0},
    {Command::copyPort, 0},      {Command::copyCommandLine, 0},  {Command::togglePin, 1},
    {Command::reveal, 2},        {Command::openInEditor, 2},     {Command::openInTerminal, 2},
    {Command::stop, 3},          {Command::stopWithLauncher, 3},
};

bool offers(Command command, const Service &service)
{
    switch (command) {
    case Command::reveal:
    case Command::openInEditor:
    case Command::openInTerminal:
        return service.folderPath.has_value();
    case Command::stopWithLauncher:
        return service.launcher.has_value() && service.hasProcess();
    case Command::copyCommandLine:
        // A container's port has no process of ours: no command line to copy.
        return service.hasProcess();
    case Command::copyNetworkUrl:
        return service.reachableFromNetwork();
    case Command::openInBrowser:
    case Command::copyUrl:
    case Command::copyPort:
    case Command::togglePin:
    case Command::stop:
        break;
    }
    return true;
}

// "Stop with npm run dev": what the entry stops, named before it is chosen. The command line
// is anyone's text: one line without controls, cut to 40 characters, and its "&" doubled so
// that it shows instead of marking a shortcut.
QString stopWithLabel(const Service &service)
{
    constexpr qsizetype limit = 40;
    QString command = VisibleText::sanitized(service.launcherCommand);
    if (command.isEmpty())
        return RowMenu::tr("Stop with Its Launcher");
    if (command.size() > limit) {
        qsizetype cut = limit - 1;
        if (command.at(cut - 1).isHighSurrogate())
            --cut;
        command = command.left(cut) + u'\u2026';
    }
    return RowMenu::tr("Stop with %1").arg(command.replace(u'&', QStringLiteral("&&")));
}

QString text(Command command, bool isPinned, const Service &service)
{
    switch (command) {
    case Command::openInBrowser:
        return RowMenu::tr("Open in Browser");
    case Command::copyUrl:
        return RowMenu::tr("Copy URL");
    case Command::copyNetworkUrl:
        return RowMenu::tr("Copy Network URL");
    case Command::copyPort:
        return RowMenu::tr("Copy Port");
    case Command::copyCommandLine:
        return RowMenu::tr("Copy Command Line");
    case Command::togglePin:
        return isPinned ? RowMenu::tr("Unpin") : RowMenu::tr("Pin to Top");
    case Command::reveal:
#ifdef Q_OS_MACOS
        return RowMenu::tr("Reveal in Finder");
#else
        return RowMenu::tr("Reveal in File Manager");
#endif
    case Command::openInEditor:
        return RowMenu::tr("Open in Editor");
    case Command::openInTerminal:
        return RowMenu::tr("Open in Terminal");
    case Command::stop:
        return RowMenu::tr("Stop Server");
    case Command::stopWithLauncher:
        return stopWithLabel(service);
    }
    return {};
}

} // namespace

RowMenu::RowMenu(const Service &service, bool isPinned, QWidget *parent) : QMenu(parent)
{
    ViewStyle::styleMenu(this);
    int group = -1;
    for (const Entry &entry : entries) {
        if (!offers(entry.command, service))
            continue;
        if (group >= 0 && entry.group != group)
            addSeparator();
        group = entry.group;
        addCommand(text(entry.command, isPinned, service), entry.command);
    }
    // Without a default route there is no address to copy.
    if (QAction *network = action(Command::copyNetworkUrl))
        network->setEnabled(NetworkAddress::current().has_value());
}

bool RowMenu::isDestructive(Command command)
{
    return command == Command::stop || command == Command::stopWithLauncher;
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
    if (action->isSeparator() || !isDestructive(action->data().value<Command>()))
        return;
    // The destructive entries: their text in the warning colour, highlighted or not; the
    // highlight is a faint tint that keeps it legible.
    for (QPalette::ColorRole role :
         {QPalette::Text, QPalette::ButtonText, QPalette::WindowText, QPalette::HighlightedText})
        option->palette.setColor(role, Theme::offline());
}
