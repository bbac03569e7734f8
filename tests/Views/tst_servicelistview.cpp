#include "StoreFixture.h"
#include "Views/ServiceListModel.h"
#include "Views/ServiceListView.h"
#include "Views/Theme.h"

#include <QElapsedTimer>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

using Control = ServiceRowDelegate::Control;

Q_DECLARE_METATYPE(Control)

namespace {

// `top` composited over an opaque `bottom`.
QColor over(const QColor &top, const QColor &bottom)
{
    const float a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a),
                            top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

bool near(const QColor &a, const QColor &b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

QString describe(const QColor &color)
{
    return color.name();
}

// Pixels of `image` inside `rect` within `tolerance` of `color`.
int count(const QImage &image, const QRect &rect, const QColor &color, int tolerance = 0)
{
    int found = 0;
    const QRect clipped = rect & image.rect();
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            if (near(image.pixelColor(x, y), color, tolerance))
                ++found;
        }
    }
    return found;
}

// Records every request the view emits, as "name id".
class Requests : public QObject
{
public:
    explicit Requests(ServiceListView *view)
    {
        const auto record = [this](const char *name) {
            return [this, name](const Service &service) {
                log << QStringLiteral("%1 %2").arg(QLatin1String(name), service.id());
            };
        };
        connect(view, &ServiceListView::openRequested, this, record("open"));
        connect(view, &ServiceListView::copyCommandLineRequested, this, record("commandLine"));
        connect(view, &ServiceListView::stopWithLauncherRequested, this, record("stopAll"));
        connect(view, &ServiceListView::copyUrlRequested, this, record("copyUrl"));
        connect(view, &ServiceListView::copyPortRequested, this, record("copyPort"));
        connect(view, &ServiceListView::revealRequested, this, record("reveal"));
        connect(view, &ServiceListView::openInEditorRequested, this, record("editor"));
        connect(view, &ServiceListView::openInTerminalRequested, this, record("terminal"));
        connect(view, &ServiceListView::stopRequested, this, record("stop"));
        connect(view, &ServiceListView::togglePinRequested, this, record("togglePin"));
    }
    QStringList log;
};

} // namespace

class Tst_servicelistview : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void rowMenu_data();
    void rowMenu();
    void menuCommands();
    void stopEntryIsDestructive();
    void hoverRevealsActions();
    void hoverFollowsMovingRows();
    void hoverEndsOnHideAndFollowsThePointerOnShow_data();
    void hoverEndsOnHideAndFollowsThePointerOnShow();
    void rowsFadeAndMove_data();
    void rowsFadeAndMove();
    void buttonHoverAndTooltips_data();
    void buttonHoverAndTooltips();
    void clickDoesOnlyItsControl_data();
    void clickDoesOnlyItsControl();
    void copyFeedback();
    void statusColours_data();
    void statusColours();
    void restingRowsLookAsDrawnAfresh_data();
    void restingRowsLookAsDrawnAfresh();

private:
    void show(const QList<Service> &services, const QHash<qint64, Health> &health = {});
    QImage shot() const { return m_view->viewport()->grab().toImage(); }
    QPoint point(const Service &service, Control control) const
    {
        return m_view->controlRect(service.id(), control).center();
    }
    // Inside the card's padding, left of the tile: only the card's own fill is there.
    QPoint cardInterior(const Service &service) const
    {
        const QRect card = m_view->controlRect(service.id(), Control::body);
        return QPoint(card.left() + 6, card.center().y());
    }
    QPoint gapBelow(const Service &service) const
    {
        const QRect card = m_view->controlRect(service.id(), Control::body);
        return QPoint(card.center().x(), card.bottom() + 4);
    }
    // The card's right end, where status and actions take turns.
    QRect trailing(const Service &service) const
    {
        const QRect card = m_view->controlRect(service.id(), Control::body);
        return QRect(card.right() - 12 - 128, card.top() + 1, 128, card.height() - 2);
    }
    RowMenu *openMenu(const Service &service, const QString &opener);

    std::unique_ptr<StoreFixture> m_fixture;
    std::unique_ptr<ServiceListView> m_view;
    Service m_web = StoreFixture::service(10, 3000, QStringLiteral("web"), Framework::next);
    Service m_api =
        StoreFixture::service(11, 3001, QStringLiteral("api"), Framework::generic, false, false);
};

void Tst_servicelistview::init()
{
    m_fixture = std::make_unique<StoreFixture>();
    // Off every view, so none starts hovered.
    QCursor::setPos(QPoint(3000, 3000));
}

void Tst_servicelistview::cleanup()
{
    if (m_view && m_view->openMenu())
        m_view->openMenu()->close();
    // The "more" button opens its menu on the press; end that press, or the next view's
    // pointer moves would all go to this one.
    if (m_view)
        QTest::mouseRelease(m_view->viewport(), Qt::LeftButton);
    m_view.reset();
    m_fixture.reset();
}

void Tst_servicelistview::show(const QList<Service> &services, const QHash<qint64, Health> &health)
{
    m_fixture->setServices(services);
    for (auto it = health.begin(); it != health.end(); ++it)
        m_fixture->setHealth(it.key(), it.value());
    QVERIFY(m_fixture->scan());
    m_view = std::make_unique<ServiceListView>(m_fixture->store.get());
    m_view->resize(384, 470); // the popover's list
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    QCOMPARE(m_view->model()->rowCount(), services.size());
}

RowMenu *Tst_servicelistview::openMenu(const Service &service, const QString &opener)
{
    if (opener == "context") {
        const QPoint pos = cardInterior(service);
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos,
                                m_view->viewport()->mapToGlobal(pos));
        QCoreApplication::sendEvent(m_view->viewport(), &event);
    } else {
        QTest::mouseMove(m_view->viewport(), point(service, Control::more));
        QTest::mousePress(m_view->viewport(), Qt::LeftButton, {}, point(service, Control::more));
    }
    RowMenu *menu = m_view->openMenu();
    if (menu && !QTest::qWaitForWindowExposed(menu))
        return nullptr;
    return menu;
}

void Tst_servicelistview::rowMenu_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<bool>("launcher");
    QTest::addColumn<QString>("opener");
    QTest::addColumn<QString>("entries");

    // Our own entries come after the usual ones, below a divider of their own.
    const QString withoutFolder =
        "Open in Browser|Copy URL|Copy Port|-|%1|-|Stop Server|-|Copy Command Line";
    const QString withFolder = "Open in Browser|Copy URL|Copy Port|-|%1|-|Reveal in File Manager|"
                               "Open in Editor|Open in Terminal|-|Stop Server|-|Copy Command Line";
    QTest::newRow("no folder, context menu")
        << false << false << false << "context" << withoutFolder.arg("Pin to Top");
    QTest::newRow("no folder, pinned, more button")
        << false << true << false << "more" << withoutFolder.arg("Unpin");
    QTest::newRow("folder, context menu")
        << true << false << false << "context" << withFolder.arg("Pin to Top");
    QTest::newRow("folder, pinned, more button")
        << true << true << false << "more" << withFolder.arg("Unpin");
    QTest::newRow("restarted by a launcher")
        << true << false << true << "context"
        << withFolder.arg("Pin to Top") + "|Stop with Its Launcher";
}

void Tst_servicelistview::rowMenu()
{
    QFETCH(bool, folder);
    QFETCH(bool, pinned);
    QFETCH(bool, launcher);
    QFETCH(QString, opener);
    QFETCH(QString, entries);

    Service service = m_web;
    if (!folder)
        service.folderPath.reset();
    if (launcher)
        service.launcher = ProcessRef{service.pid - 1, QStringLiteral("nodemon"), quint64(5)};
    if (pinned)
        m_fixture->store->togglePin(service);
    show({service});

    Requests requests(m_view.get());
    RowMenu *menu = openMenu(service, opener);
    QVERIFY(menu);
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(texts.join(u'|'), entries);
    QVERIFY(requests.log.isEmpty()); // opening the menu does nothing else
}

void Tst_servicelistview::menuCommands()
{
    Service web = m_web;
    web.launcher = ProcessRef{web.pid - 1, QStringLiteral("nodemon"), quint64(5)};
    show({web});
    Requests requests(m_view.get());
    const QString id = web.id();
    const QList<std::pair<RowMenu::Command, QString>> commands{
        {RowMenu::Command::openInBrowser, "open"},
        {RowMenu::Command::copyUrl, "copyUrl"},
        {RowMenu::Command::copyPort, "copyPort"},
        {RowMenu::Command::togglePin, "togglePin"},
        {RowMenu::Command::reveal, "reveal"},
        {RowMenu::Command::openInEditor, "editor"},
        {RowMenu::Command::openInTerminal, "terminal"},
        {RowMenu::Command::stop, "stop"},
        {RowMenu::Command::copyCommandLine, "commandLine"},
        {RowMenu::Command::stopWithLauncher, "stopAll"},
    };
    for (const auto &[command, name] : commands) {
        RowMenu *menu = openMenu(web, "context");
        QVERIFY(menu);
        QAction *entry = menu->action(command);
        QVERIFY(entry);
        requests.log.clear();
        entry->trigger();
        QCOMPARE(requests.log, QStringList{name + u' ' + id});
        menu->close();
    }
    // The menu copies without the copy button's confirmation.
    QVERIFY(!m_view->isCopied(id));
}

void Tst_servicelistview::stopEntryIsDestructive()
{
    show({m_web});
    RowMenu *menu = openMenu(m_web, "context");
    QVERIFY(menu);
    const QImage image = menu->grab().toImage();
    const QRect stop = menu->actionGeometry(menu->action(RowMenu::Command::stop));
    const QRect copy = menu->actionGeometry(menu->action(RowMenu::Command::copyUrl));
    QVERIFY2(count(image, stop, Theme::offline(), 40) > 0,
             "Stop Server is not in the warning colour");
    QCOMPARE(count(image, copy, Theme::offline(), 60), 0);
}

void Tst_servicelistview::hoverRevealsActions()
{
    show({m_web, m_api}, {{3000, Health::healthy(200, 12)}, {3001, Health::unreachable()}});
    const QString id = m_web.id();
    const QRect card = m_view->controlRect(id, Control::body);
    const QRect open = m_view->controlRect(id, Control::open);

    // At rest: the card's faint fill, the status (its green dot) and no buttons.
    QImage image = shot();
    QVERIFY(near(image.pixelColor(cardInterior(m_web)), over(Theme::card(), Theme::canvas()), 1));
    QVERIFY(count(image, trailing(m_web), Theme::online()) > 0);
    QCOMPARE(count(image, open, Theme::textMuted(), 8), 0);

    QElapsedTimer fade;
    fade.start();
    QTest::mouseMove(m_view->viewport(), cardInterior(m_web));
    QCOMPARE(m_view->hoveredId(), id);
    QTRY_COMPARE(m_view->hoverProgress(id), 1.0);
    QVERIFY2(fade.elapsed() >= 100, "the cross-fade is not animated");

    image = shot();
    QVERIFY(
        near(image.pixelColor(cardInterior(m_web)), over(Theme::cardHover(), Theme::canvas()), 1));
    QCOMPARE(count(image, trailing(m_web), Theme::online()), 0);
    QVERIFY(count(image, open, Theme::textMuted(), 8) > 0);
    // The other row is untouched.
    QCOMPARE(m_view->hoverProgress(m_api.id()), 0.0);
    QVERIFY(count(image, trailing(m_api), Theme::offline()) > 0);
    // Same outline and controls, same layout below.
    QCOMPARE(m_view->controlRect(id, Control::body), card);
    QCOMPARE(m_view->controlRect(id, Control::open), open);
    QCOMPARE(m_view->visualRect(m_view->model()->index(1, 0)).top(), card.bottom() + 1 + 8);

    // The gap between rows is outside every row.
    QTest::mouseMove(m_view->viewport(), gapBelow(m_web));
    QVERIFY(m_view->hoveredId().isEmpty());
    QTRY_COMPARE(m_view->hoverProgress(id), 0.0);
    image = shot();
    QVERIFY(count(image, trailing(m_web), Theme::online()) > 0);
    QCOMPARE(m_view->controlRect(id, Control::body), card);
}

// Hovering means the pointer is inside the row's outline: when a row above leaves, the rows
// move up under a resting pointer, and the hover moves to whichever row is under it now.
void Tst_servicelistview::hoverFollowsMovingRows()
{
    const Service docs = StoreFixture::service(12, 3003, QStringLiteral("docs"));
    const Service web = m_web;
    Service api = m_api; // the same height as the others
    api.folderPath = QStringLiteral("/srv/api");
    api.stats = web.stats;
    show({web, api, docs});
    const QPoint pointer = cardInterior(api);
    QTest::mouseMove(m_view->viewport(), pointer);
    QTRY_COMPARE(m_view->hoverProgress(api.id()), 1.0);

    m_fixture->store->removeService(web);
    QTRY_COMPARE(m_view->model()->rowCount(), 2);
    QCOMPARE(m_view->controlRect(docs.id(), Control::body).contains(pointer), true);
    QCOMPARE(m_view->hoveredId(), docs.id());
    QTRY_COMPARE(m_view->hoverProgress(docs.id()), 1.0);
    QTRY_COMPARE(m_view->hoverProgress(api.id()), 0.0);
}

void Tst_servicelistview::hoverEndsOnHideAndFollowsThePointerOnShow_data()
{
    QTest::addColumn<QString>("pointer"); // where the pointer rests when the view shows again
    QTest::newRow("still on the row") << "web";
    QTest::newRow("moved to the other row") << "api";
    QTest::newRow("moved off the view") << "";
}

// A hidden view gets no leave event, and a view shown under a resting pointer gets no move.
void Tst_servicelistview::hoverEndsOnHideAndFollowsThePointerOnShow()
{
    QFETCH(QString, pointer);
    show({m_web, m_api});
    QTest::mouseMove(m_view->viewport(), cardInterior(m_web));
    QTRY_COMPARE(m_view->hoverProgress(m_web.id()), 1.0);

    m_view->hide();
    QVERIFY(m_view->hoveredId().isEmpty());
    QCOMPARE(m_view->hoverProgress(m_web.id()), 0.0);

    const QPoint global =
        pointer.isEmpty()
            ? m_view->mapToGlobal(QPoint(-40, -40))
            : m_view->viewport()->mapToGlobal(cardInterior(pointer == "web" ? m_web : m_api));
    QCursor::setPos(global);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    const QString expected = pointer == "web" ? m_web.id() : pointer == "api" ? m_api.id() : "";
    QCOMPARE(m_view->hoveredId(), expected);
    const QString other = pointer == "web" ? m_api.id() : m_web.id();
    QCOMPARE(m_view->hoverProgress(other), 0.0);
    if (!expected.isEmpty())
        QTRY_COMPARE(m_view->hoverProgress(expected), 1.0);
    const QImage image = shot();
    QCOMPARE(count(image, trailing(m_web), Theme::textMuted(), 8) > 0, pointer == "web");
}

void Tst_servicelistview::rowsFadeAndMove_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("a row leaves") << "leave";
    QTest::newRow("a row arrives") << "arrive";
    QTest::newRow("the order changes") << "reorder";
}

// A change of the list starts from the picture before it, without a jump, and ends on the
// picture of the new list.
void Tst_servicelistview::rowsFadeAndMove()
{
    QFETCH(QString, change);
    const Service docs = StoreFixture::service(12, 3003, QStringLiteral("docs"));
    const Service early = StoreFixture::service(13, 2999, QStringLiteral("early"));
    show({m_web, m_api, docs});
    const QImage before = shot();

    if (change == "leave") {
        m_fixture->store->removeService(m_web);
    } else if (change == "arrive") {
        m_fixture->setServices({early, m_web, m_api, docs});
        QVERIFY(m_fixture->scan());
    } else {
        m_fixture->store->setSortOrder(SortOrder::name);
    }
    QElapsedTimer clock;
    clock.start();
    m_view->serviceModel()->sync();
    const QImage first = shot();
    QVERIFY(m_view->isInMotion());
    QVERIFY(first == before);
    if (change == "leave") {
        QCOMPARE(m_view->leavingIds(), QStringList{m_web.id()});
        QVERIFY(m_view->rowOffset(m_api.id()) > 0); // drawn where it was, below its place
    } else if (change == "arrive") {
        QCOMPARE(m_view->rowOpacity(early.id()), 0.0);
        QVERIFY(m_view->rowOffset(m_web.id()) < 0);
    } else {
        QVERIFY(m_view->rowOffset(m_web.id()) < 0); // first by port, last by name
    }

    // Between the two: the arriving row partly there, the moving ones partly moved.
    QTRY_VERIFY(!m_view->isInMotion() ||
                (m_view->rowOpacity(early.id()) > 0.0 && m_view->rowOpacity(early.id()) < 1.0));
    QTRY_VERIFY(!m_view->isInMotion());
    QVERIFY2(clock.elapsed() >= 120, "the change is not animated");
    QCOMPARE(m_view->rowOffset(m_web.id()), 0.0);
    QVERIFY(m_view->leavingIds().isEmpty());

    ServiceListView fresh(m_fixture->store.get());
    fresh.resize(m_view->size());
    fresh.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fresh));
    QVERIFY(shot() == fresh.viewport()->grab().toImage());
}

void Tst_servicelistview::buttonHoverAndTooltips_data()
{
    QTest::addColumn<Control>("control");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<bool>("hoverFace");

    QTest::newRow("open") << Control::open << "Open" << true;
    QTest::newRow("copy") << Control::copy << "Copy URL" << true;
    QTest::newRow("stop") << Control::stop << "Stop" << true;
    QTest::newRow("more: no tooltip, no hover face") << Control::more << "" << false;
}

// Each button lights up on its own, at once, and names itself.
void Tst_servicelistview::buttonHoverAndTooltips()
{
    QFETCH(Control, control);
    QFETCH(QString, tip);
    QFETCH(bool, hoverFace);

    show({m_web});
    const QRect button = m_view->controlRect(m_web.id(), control);
    QTest::mouseMove(m_view->viewport(), cardInterior(m_web));
    QTRY_COMPARE(m_view->hoverProgress(m_web.id()), 1.0);

    const QColor row = over(Theme::cardHover(), Theme::canvas());
    const QPoint face(button.left() + 3, button.center().y()); // inside, clear of the glyph
    const QColor rest = over(QColor::fromRgbF(1, 1, 1, 0.04f), row);
    QVERIFY2(near(shot().pixelColor(face), rest, 1), qPrintable(describe(shot().pixelColor(face))));

    QTest::mouseMove(m_view->viewport(), button.center());
    const QColor lit = over(Theme::cardHover(), row);
    QVERIFY(near(shot().pixelColor(face), hoverFace ? lit : rest, 1));

    QHelpEvent help(QEvent::ToolTip, button.center(),
                    m_view->viewport()->mapToGlobal(button.center()));
    QCoreApplication::sendEvent(m_view->viewport(), &help);
    if (tip.isEmpty())
        QVERIFY(!QToolTip::isVisible() || QToolTip::text().isEmpty());
    else
        QTRY_COMPARE(QToolTip::text(), tip);
    QToolTip::hideText();
}

void Tst_servicelistview::clickDoesOnlyItsControl_data()
{
    QTest::addColumn<Control>("control");
    QTest::addColumn<QString>("requests");

    QTest::newRow("row body opens the browser") << Control::body << "open";
    QTest::newRow("open button") << Control::open << "open";
    QTest::newRow("copy button") << Control::copy << "copyUrl";
    QTest::newRow("stop button") << Control::stop << "stop";
    QTest::newRow("gap between rows") << Control::none << "";
}

void Tst_servicelistview::clickDoesOnlyItsControl()
{
    QFETCH(Control, control);
    QFETCH(QString, requests);

    show({m_web, m_api});
    Requests log(m_view.get());
    const QPoint pos = control == Control::body   ? cardInterior(m_web)
                       : control == Control::none ? gapBelow(m_web)
                                                  : point(m_web, control);
    QTest::mouseMove(m_view->viewport(), pos);
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, pos);
    const QStringList expected =
        requests.isEmpty() ? QStringList{} : QStringList{requests + u' ' + m_web.id()};
    QCOMPARE(log.log, expected);

    // A press on a button that ends elsewhere is no click.
    log.log.clear();
    QTest::mousePress(m_view->viewport(), Qt::LeftButton, {}, point(m_web, Control::stop));
    QTest::mouseMove(m_view->viewport(), cardInterior(m_web));
    QTest::mouseRelease(m_view->viewport(), Qt::LeftButton, {}, cardInterior(m_web));
    QCOMPARE(log.log, QStringList{});
}

void Tst_servicelistview::copyFeedback()
{
    show({m_web});
    Requests log(m_view.get());
    const QString id = m_web.id();
    const QPoint copy = point(m_web, Control::copy);
    const QRect button = m_view->controlRect(id, Control::copy);
    QTest::mouseMove(m_view->viewport(), copy);
    QTRY_COMPARE(m_view->hoverProgress(id), 1.0);
    QCOMPARE(count(shot(), button, Theme::online(), 10), 0);

    QElapsedTimer sinceFirst;
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, copy);
    sinceFirst.start();
    QVERIFY(m_view->isCopied(id));
    QVERIFY2(count(shot(), button, Theme::online(), 10) > 0, "no checkmark in the online colour");

    // A second click does not postpone the first one's reset.
    QTest::qWait(600);
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, copy);
    QVERIFY(m_view->isCopied(id));
    QTRY_VERIFY_WITH_TIMEOUT(!m_view->isCopied(id), 3000);
    const qint64 reverted = sinceFirst.elapsed();
    QVERIFY2(reverted >= 1050 && reverted < 1650, qPrintable(QString::number(reverted)));
    QCOMPARE(count(shot(), button, Theme::online(), 10), 0);
    QCOMPARE(log.log, (QStringList{"copyUrl " + id, "copyUrl " + id}));
}

void Tst_servicelistview::statusColours_data()
{
    QTest::addColumn<Health>("health");
    QTest::addColumn<QColor>("dot");

    QTest::newRow("online") << Health::healthy(200, 0) << Theme::online();
    QTest::newRow("online whatever the code") << Health::healthy(500, 40) << Theme::online();
    QTest::newRow("checking") << Health::checking() << Theme::pending();
    QTest::newRow("offline") << Health::unreachable() << Theme::offline();
    QTest::newRow("unknown") << Health::unknown() << Theme::textFaint();
}

void Tst_servicelistview::statusColours()
{
    QFETCH(Health, health);
    QFETCH(QColor, dot);

    show({m_web}, {{m_web.port, health}});
    QCOMPARE(m_fixture->store->services().first().health, health);
    const QImage image = shot();
    const QRect status = trailing(m_web);
    QVERIFY2(count(image, status, dot) > 0, qPrintable(describe(dot)));
    for (const QColor &other :
         {Theme::online(), Theme::pending(), Theme::offline(), Theme::textFaint()}) {
        if (other != dot)
            QCOMPARE(count(image, status, other), 0);
    }
}

void Tst_servicelistview::restingRowsLookAsDrawnAfresh_data()
{
    QTest::addColumn<Service>("service");
    QTest::addColumn<bool>("pinned");
    QTest::addColumn<qreal>("dpr");

    Service full = StoreFixture::service(41, 3000, QStringLiteral("shop-web"), Framework::next);
    full.health = Health::healthy(200, 12);
    Service workers = full;
    workers.workers = {ProcessRef{42, QStringLiteral("node"), 7}, ProcessRef{43, {}, {}}};
    Service bare =
        StoreFixture::service(44, 8000, QStringLiteral("api"), Framework::django, false, false);
    bare.health = Health::unreachable();
    Service checking = full;
    checking.health = Health::checking();
    checking.stats = ProcessStats{59, 0.4, 1536.0};
    Service unknown = full;
    unknown.health = Health::unknown();
    unknown.folderPath.reset();
    Service hostile = full;
    hostile.displayName = QStringLiteral("\u05e9\u05dc\u05d5\u05dd-a-name-far-too-long-to-fit-"
                                         "in-the-row-\u200f\u202e-reversed");
    hostile.folderPath = QStringLiteral("/srv/\u202e/") + QString(200, u'x');
    hostile.stats = ProcessStats{90061, 812.7, 123456.0};

    for (qreal dpr : {1.0, 2.0}) {
        const QByteArray at = dpr == 1.0 ? " 1x" : " 2x";
        QTest::newRow("online, folder and statistics" + at) << full << false << dpr;
        QTest::newRow("pinned, with workers" + at) << workers << true << dpr;
        QTest::newRow("offline, no folder or statistics" + at) << bare << false << dpr;
        QTest::newRow("checking" + at) << checking << false << dpr;
        QTest::newRow("unknown, no folder" + at) << unknown << false << dpr;
        QTest::newRow("hostile name and folder" + at) << hostile << false << dpr;
    }
}

// A row at rest is put together from copies of its pieces, shared between rows and kept
// between paints: it must look exactly as drawn afresh, never as what a row showed before.
void Tst_servicelistview::restingRowsLookAsDrawnAfresh()
{
    QFETCH(Service, service);
    QFETCH(bool, pinned);
    QFETCH(qreal, dpr);

    const ServiceRowDelegate delegate;
    const int height = static_cast<int>(delegate.cardHeight(service)) + 8;
    const auto canvas = [&] {
        QImage image(QSize(384, 2 * height) * static_cast<int>(dpr),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        image.fill(Theme::canvas());
        return image;
    };
    const QRect first(0, 0, 384, height);
    const QRect second = first.translated(0, height);

    // What the row showed a moment ago, and another row whose pieces it may share.
    Service before = service;
    before.health = Health::healthy(200, 7);
    if (before.stats)
        before.stats->uptimeSeconds += 3600;
    before.displayName += u'x';
    Service neighbour = service;
    neighbour.pid += 100;
    QImage scratch = canvas();
    {
        QPainter painter(&scratch);
        delegate.paintRestingRow(&painter, first, before, !pinned, {});
        delegate.paintRestingRow(&painter, second, neighbour, pinned, {});
    }

    QImage resting = canvas();
    QImage fresh = canvas();
    {
        QPainter painter(&resting);
        delegate.paintRestingRow(&painter, first, service, pinned, {});
        painter.translate(0, height);
        delegate.paintRestingRow(&painter, first, service, pinned, {});
    }
    {
        QPainter painter(&fresh);
        delegate.paintRow(&painter, first, service, pinned, {});
        delegate.paintRow(&painter, second, service, pinned, {});
    }
    QCOMPARE(resting, fresh);

    // Hovered, a row is drawn afresh as well.
    QImage hovered = canvas();
    QImage hoveredFresh = canvas();
    {
        QPainter painter(&hovered);
        delegate.paintRestingRow(&painter, first, service, pinned, {1.0});
        QPainter again(&hoveredFresh);
        delegate.paintRow(&again, first, service, pinned, {1.0});
    }
    QCOMPARE(hovered, hoveredFresh);
}

QTEST_MAIN(Tst_servicelistview)
#include "tst_servicelistview.moc"
