// Renders the interface offscreen, from stores fed by fixtures, to PNG files at 1x (NAME.png)
// and 2x (NAME@2x.png): the popover while loading, with nothing running, with no matches,
// with a list of five services, with its settings menu and a row menu open (drawn as the app
// draws them, on nothing of their own; the row menu also with an entry and with Stop Server
// highlighted), with a tooltip, early in a change of the list, under a light and a dark panel
// with the tray icon for each colour scheme, in its frame on a desktop that composites
// (rounded, with its border and shadow) under a light and a dark panel, the window with its
// list and empty, and the window's own controls.
//   quillmar_screenshots OUTPUT_DIR
#include "App/DesktopWindow.h"
#include "App/PopoverWindow.h"
#include "Core/ServiceStore.h"
#include "Platform/Autostart.h"
#include "Platform/Desktop.h"
#include "Platform/ProcessControl.h"
#include "Views/BrandArt.h"
#include "Views/HeaderView.h"
#include "Views/RootView.h"
#include "Views/RowMenu.h"
#include "Views/ServiceListView.h"
#include "Views/Theme.h"
#include "Views/ToolTip.h"
#include "Views/ViewStyle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QEventLoop>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>
#include <QSemaphore>
#include <QSettings>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// The device pixel ratio of the set being rendered.
qreal pixelRatio = 1.0;

// Nothing leaves the program: no browser, no clipboard, no signal, no autostart entry.
class QuietDesktop final : public Desktop
{
public:
    bool openUrl(const QUrl &) override { return false; }
    void setClipboardText(const QString &) override {}
    void revealFolder(const QString &) override {}
    bool isExecutableFile(const QString &) override { return false; }
    QString findExecutable(const QString &) override { return {}; }
    QString resolveLinks(const QString &) override { return {}; }
    bool startDetached(const QString &, const QStringList &, const QString &) override
    {
        return false;
    }
};

class QuietProcesses final : public ProcessControl
{
public:
    std::optional<quint64> startTime(qint32) override { return std::nullopt; }
    std::optional<QString> commandName(qint32) override { return std::nullopt; }
    std::unique_ptr<ProcessHandle> open(qint32) override { return nullptr; }
};

class EnabledAutostart final : public Autostart
{
public:
    Status status() override { return Status::enabled; }
    bool registerItem() override { return false; }
    bool unregisterItem() override { return false; }
};

QtMessageHandler standardHandler = nullptr;

// The offscreen platform says so for every window feature it lacks; none matters here.
void quietPlatform(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    if (standardHandler)
        standardHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

Service service(qint32 pid, qint64 port, const QString &name, Framework framework,
                const QString &folder, std::optional<ProcessStats> stats)
{
    Service s;
    s.pid = pid;
    s.port = port;
    s.command = QStringLiteral("node");
    s.displayName = name;
    s.framework = framework;
    if (!folder.isEmpty())
        s.folderPath = homeDirectoryPath() + folder;
    s.stats = stats;
    return s;
}

// A store over a fixed scan. Probes answer from `health`; a port without an answer keeps its
// probe open, so the service stays unknown. A held scan never finishes before the program
// ends.
class Fixture
{
public:
    Fixture(QList<Service> services, QHash<qint64, Health> health, bool holdScan = false)
        : m_state(std::make_shared<State>())
    {
        m_state->services = std::move(services);
        m_state->health = std::move(health);
        m_state->held = holdScan;
        ServiceStore::Dependencies deps;
        deps.scanner = [state = m_state] {
            if (state->held)
                state->release.acquire();
            return state->services;
        };
        deps.prober = [state = m_state](qint64 port, Protocol) {
            if (const auto found = state->health.constFind(port); found != state->health.cend())
                return QtFuture::makeReadyFuture(*found);
            auto open = std::make_shared<QPromise<Health>>();
            open->start();
            state->open.append(open);
            return open->future();
        };
        deps.settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("store.ini")),
                                                    QSettings::IniFormat);
        // On, as on a first launch, but never due while the program runs.
        deps.autoRefreshInterval = std::chrono::hours(1);
        store = std::make_unique<ServiceStore>(std::move(deps));
        store->viewShown(); // rendered offscreen, never shown
    }

    ~Fixture()
    {
        if (m_state->held)
            m_state->release.release();
    }

    // One refresh, given time to merge and to take the probes' answers.
    void scan()
    {
        store->refresh();
        settle(m_state->held ? 50 : 300);
    }

    std::unique_ptr<ServiceStore> store;

private:
    struct State
    {
        QList<Service> services;
        QHash<qint64, Health> health;
        bool held = false;
        QSemaphore release;
        QList<std::shared_ptr<QPromise<Health>>> open;
    };

    QTemporaryDir m_dir;
    std::shared_ptr<State> m_state;
};

QList<Service> fiveServices()
{
    return {
        service(48213, 3000, QStringLiteral("My Next Blog"), Framework::next,
                QStringLiteral("/code/my-next-blog"), ProcessStats{8100, 3.2, 412}),
        service(51290, 4000, QStringLiteral("My Express Api"), Framework::node, QString(),
                ProcessStats{45, 12.6, 64}),
        service(48377, 5173, QStringLiteral("My Vite Shop"), Framework::vite,
                QStringLiteral("/code/my-vite-shop"), ProcessStats{1520, 0.4, 96}),
        service(51002, 8000, QStringLiteral("mydjango"), Framework::django,
                QStringLiteral("/code/mydjango"), ProcessStats{3725, 1.1, 88}),
        service(52011, 8080, QStringLiteral("My Astro Site"), Framework::astro,
                QStringLiteral("/code/my-astro-site"), std::nullopt),
    };
}

QHash<qint64, Health> fiveHealths()
{
    // 4000 never answers: unknown.
    return {{3000, Health::healthy(200, 18)},
            {5173, Health::healthy(200, 4)},
            {8000, Health::unreachable()},
            {8080, Health::checking()}};
}

QImage render(QWidget *widget)
{
    QImage image(widget->size() * pixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    widget->render(&image);
    return image;
}

// The root view with the open menus (or the tooltip) over it, where they opened.
QImage withMenus(RootView *root, const QList<QWidget *> &menus)
{
    const QPoint origin = root->mapToGlobal(QPoint(0, 0));
    QRect bounds(QPoint(0, 0), root->size());
    for (const QWidget *menu : menus)
        bounds |= menu->geometry().translated(-origin);
    QImage image(bounds.size() * pixelRatio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.translate(-bounds.topLeft());
    painter.drawImage(QPoint(0, 0), render(root));
    for (QWidget *menu : menus)
        painter.drawImage(menu->geometry().translated(-origin).topLeft(), render(menu));
    return image;
}

constexpr int panelHeight = 28;
constexpr int iconSide = 22;

QColor panelColor(ColorScheme scheme)
{
    return scheme == ColorScheme::light ? QColor(0xf0, 0xf0, 0xf0) : QColor(0x24, 0x24, 0x24);
}

// A panel strip `width` wide with the tray icon for `scheme` `fromRight` points from its
// right end, drawn at the panel's middle.
void paintPanel(QPainter &painter, const QRect &strip, const QColor &panel, ColorScheme scheme,
                int fromRight)
{
    painter.fillRect(strip, panel);
    const QPixmap icon = BrandArt::trayIcon(scheme).pixmap(QSize(iconSide, iconSide), pixelRatio);
    painter.drawPixmap(QPoint(strip.right() - fromRight - iconSide + 1,
                              strip.top() + (strip.height() - iconSide) / 2),
                       icon);
}

// The popover as it opens under the icon of a panel in `scheme`'s colours: `popover` is the
// picture of its window, whose card lies `margins` inside it. A window with a margin (a
// shadow) is shown whole, under an icon mid-panel; one without it, under an icon near the
// panel's end, kept 4 px from the screen's edge.
QImage underPanel(const QImage &popover, const QMargins &margins, ColorScheme scheme)
{
    const QSize window = popover.deviceIndependentSize().toSize();
    const QSize card = window.shrunkBy(margins);
    const bool whole = !margins.isNull();
    const int width = whole ? window.width() + 48 : card.width() + 48;
    const int fromRight = whole ? (width - iconSide) / 2 : 24;
    const int below = whole ? std::max(24, margins.bottom() + 12) : 24;
    QImage image(QSize(width, panelHeight + 4 + card.height() + below) * pixelRatio,
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    image.fill(scheme == ColorScheme::light ? QColor(0xd8, 0xdc, 0xe2) : QColor(0x30, 0x34, 0x3a));
    QPainter painter(&image);
    paintPanel(painter, QRect(0, 0, width, panelHeight), panelColor(scheme), scheme, fromRight);
    // The card centred under the icon, as the popover places itself, 4 px below the panel and
    // kept on the screen; its shadow's margin around it.
    const int iconCentre = width - fromRight - iconSide / 2;
    const int left = std::min(width - card.width() - 4, iconCentre - card.width() / 2);
    painter.drawImage(QPoint(left - margins.left(), panelHeight + 4 - margins.top()), popover);
    return image;
}

QImage underPanel(RootView *root, ColorScheme scheme)
{
    return underPanel(render(root), QMargins(), scheme);
}

// The tray icon for each scheme on light and dark panels.
QImage trayIcons()
{
    const QList<std::pair<ColorScheme, QColor>> cases = {
        {ColorScheme::light, panelColor(ColorScheme::light)},
        {ColorScheme::dark, panelColor(ColorScheme::dark)},
        {ColorScheme::noPreference, panelColor(ColorScheme::light)},
        {ColorScheme::noPreference, panelColor(ColorScheme::dark)},
    };
    const int cell = 96;
    QImage image(QSize(cell * static_cast<int>(cases.size()), panelHeight) * pixelRatio,
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(pixelRatio);
    QPainter painter(&image);
    for (int i = 0; i < cases.size(); ++i)
        paintPanel(painter, QRect(i * cell, 0, cell, panelHeight), cases[i].second, cases[i].first,
                   (cell - iconSide) / 2);
    return image;
}

bool save(const QImage &image, const QString &dir, const QString &name)
{
    const QString suffix = pixelRatio == 1.0 ? QString() : QStringLiteral("@%1x").arg(pixelRatio);
    const QString path = QDir(dir).filePath(name + suffix + QStringLiteral(".png"));
    if (!image.save(path)) {
        std::fprintf(stderr, "quillmar_screenshots: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

void mouse(QWidget *target, QEvent::Type type, const QPoint &pos)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// The pointer resting on a row, clear of its buttons.
void hover(ServiceListView *list, const Service &service)
{
    const QRect card = list->controlRect(service.id(), ServiceRowDelegate::Control::body);
    mouse(list->viewport(), QEvent::MouseMove, QPoint(card.left() + 80, card.center().y()));
    settle(250);
}

struct Shown
{
    Shown(ServiceStore &store, Presentation presentation)
        : root(store, presentation, desktop, processes, autostart,
               presentation == Presentation::popover ? std::function<void()>([] {})
                                                     : std::function<void()>())
    {
        if (presentation == Presentation::window)
            root.resize(RootView::windowIdealWidth, 620);
        root.move(40, 40);
        root.show();
        settle(50);
    }

    ServiceListView *list() const { return root.findChild<ServiceListView *>(); }

    QuietDesktop desktop;
    QuietProcesses processes;
    EnabledAutostart autostart;
    RootView root;
};

// Every picture at the current pixel ratio.
bool renderAll(const QString &out)
{
    bool ok = true;
    {
        Fixture fixture({}, {}, true);
        fixture.scan();
        Shown shown(*fixture.store, Presentation::popover);
        ok &= save(render(&shown.root), out, QStringLiteral("popover-loading"));
    }
    {
        Fixture fixture({}, {});
        fixture.scan();
        Shown shown(*fixture.store, Presentation::popover);
        ok &= save(render(&shown.root), out, QStringLiteral("popover-nothing-running"));
    }
    {
        Fixture fixture(fiveServices(), fiveHealths());
        fixture.scan();
        fixture.store->setSearchText(QStringLiteral("graphql"));
        Shown shown(*fixture.store, Presentation::popover);
        settle(50);
        ok &= save(render(&shown.root), out, QStringLiteral("popover-no-matches"));
    }
    {
        const QList<Service> services = fiveServices();
        Fixture fixture(services, fiveHealths());
        fixture.store->togglePin(services[0]);
        fixture.scan();
        Shown shown(*fixture.store, Presentation::popover);
        settle(50);
        hover(shown.list(), services[2]);
        ok &= save(render(&shown.root), out, QStringLiteral("popover-list"));
        ok &= save(underPanel(&shown.root, ColorScheme::light), out,
                   QStringLiteral("popover-light-panel"));
        ok &= save(underPanel(&shown.root, ColorScheme::dark), out,
                   QStringLiteral("popover-dark-panel"));

        // The tooltip of a row's copy button, as the pointer rests on it.
        const QRect copy =
            shown.list()->controlRect(services[2].id(), ServiceRowDelegate::Control::copy);
        mouse(shown.list()->viewport(), QEvent::MouseMove, copy.center());
        QHelpEvent help(QEvent::ToolTip, copy.center(),
                        shown.list()->viewport()->mapToGlobal(copy.center()));
        QCoreApplication::sendEvent(shown.list()->viewport(), &help);
        settle(250);
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->objectName() == QLatin1String("toolTip") && top->isVisible())
                ok &= save(withMenus(&shown.root, {top}), out, QStringLiteral("popover-tooltip"));
        }
        ToolTip::hideText();
        hover(shown.list(), services[2]);

        auto *button = shown.root.findChild<QAbstractButton *>(QStringLiteral("settingsButton"));
        mouse(button, QEvent::MouseButtonPress, button->rect().center());
        QMenu *menu = shown.root.findChild<HeaderView *>()->settingsMenu();
        auto *sortMenu = menu->findChild<QMenu *>(QStringLiteral("sortMenu"));
        settle(50);
        menu->setActiveAction(sortMenu->menuAction());
        settle(400);
        ok &= save(withMenus(&shown.root, {menu, sortMenu}), out,
                   QStringLiteral("popover-settings-menu"));
        sortMenu->close();
        menu->close();
        settle(50);

        const QRect card =
            shown.list()->controlRect(services[0].id(), ServiceRowDelegate::Control::body);
        const QPoint at(card.left() + 120, card.center().y());
        hover(shown.list(), services[0]);
        QContextMenuEvent context(QContextMenuEvent::Mouse, at,
                                  shown.list()->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(shown.list()->viewport(), &context);
        settle(50);
        if (RowMenu *rowMenu = shown.list()->openMenu()) {
            ok &= save(withMenus(&shown.root, {rowMenu}), out, QStringLiteral("popover-row-menu"));
            // A highlighted entry, and the destructive one highlighted.
            rowMenu->setActiveAction(rowMenu->action(RowMenu::Command::copyUrl));
            settle(50);
            ok &= save(withMenus(&shown.root, {rowMenu}), out,
                       QStringLiteral("popover-row-menu-highlight"));
            rowMenu->setActiveAction(rowMenu->action(RowMenu::Command::stop));
            settle(50);
            ok &= save(withMenus(&shown.root, {rowMenu}), out,
                       QStringLiteral("popover-row-menu-stop-highlight"));
            rowMenu->close();
        } else {
            std::fprintf(stderr, "quillmar_screenshots: the row menu did not open\n");
            ok = false;
        }
    }
    {
        // The popover in its window, on a desktop that composites: rounded, with its border
        // and its shadow in the window's transparent margin.
        const QList<Service> services = fiveServices();
        Fixture fixture(services, fiveHealths());
        fixture.store->togglePin(services[0]);
        fixture.scan();
        QuietDesktop desktop;
        QuietProcesses processes;
        EnabledAutostart autostart;
        auto *root = new RootView(*fixture.store, Presentation::popover, desktop, processes,
                                  autostart, [] {});
        PopoverWindow popover(root, [] { return true; });
        popover.popUp(QRect());
        settle(300);
        const QImage window = render(&popover);
        ok &= save(underPanel(window, popover.frame().margins, ColorScheme::light), out,
                   QStringLiteral("popover-composited-light-panel"));
        ok &= save(underPanel(window, popover.frame().margins, ColorScheme::dark), out,
                   QStringLiteral("popover-composited-dark-panel"));
        popover.close();
    }
    {
        // A frame early in a change of the list: a server stopped, the rows below moving up
        // over its place as it fades.
        QList<Service> services = fiveServices();
        services.insert(1,
                        service(53120, 3001, QStringLiteral("my-react-app"), Framework::react,
                                QStringLiteral("/code/my-react-app"), ProcessStats{12, 2.5, 140}));
        Fixture fixture(services, fiveHealths());
        fixture.scan();
        Shown shown(*fixture.store, Presentation::popover);
        settle(50);
        fixture.store->removeService(services[2]);
        settle(10);
        render(&shown.root); // the motion starts with the first paint after the change
        settle(40);
        ok &= save(render(&shown.root), out, QStringLiteral("popover-list-changing"));
    }
    {
        Fixture fixture(fiveServices(), fiveHealths());
        fixture.store->togglePin(fiveServices()[0]);
        fixture.scan();
        Shown shown(*fixture.store, Presentation::window);
        settle(50);
        ok &= save(render(&shown.root), out, QStringLiteral("window"));
    }
    {
        // The detached window's own controls over the strip, the close button hovered.
        Fixture fixture(fiveServices(), fiveHealths());
        fixture.scan();
        QuietDesktop desktop;
        QuietProcesses processes;
        EnabledAutostart autostart;
        auto *root =
            new RootView(*fixture.store, Presentation::window, desktop, processes, autostart);
        DesktopWindow window(root, root->dragHandles());
        window.move(40, 40);
        window.show();
        settle(50);
        const QImage whole = render(&window);
        const QRect strip(window.width() - 120, 0, 120, DesktopWindow::stripHeight + 6);
        ok &= save(whole.copy(QRect(strip.topLeft() * pixelRatio, strip.size() * pixelRatio)), out,
                   QStringLiteral("window-controls"));
    }
    {
        Fixture fixture({}, {});
        fixture.scan();
        Shown shown(*fixture.store, Presentation::window);
        settle(50);
        ok &= save(render(&shown.root), out, QStringLiteral("window-empty"));
    }
    ok &= save(trayIcons(), out, QStringLiteral("tray-icons"));
    return ok;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A screen large enough for the window and the menus beside it.
    qputenv("QT_QPA_OFFSCREEN_SCREEN_SIZE", "1600x1200");
    standardHandler = qInstallMessageHandler(quietPlatform);
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(ViewStyle::palette());
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "quillmar_screenshots: cannot create %s\n", qPrintable(out));
        return 1;
    }
    bool ok = true;
    for (const qreal ratio : {1.0, 2.0}) {
        pixelRatio = ratio;
        ok &= renderAll(out);
    }
    return ok ? 0 : 1;
}
