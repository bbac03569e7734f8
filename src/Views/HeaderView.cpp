/*
 * Builds the bar with the mark, title, count badge, settings menu and refresh control, and keeps
 * it in step with the service store. Control runs in a circle: buttons and menu entries call the
 * store, the store's change signals call the update methods, and those copy its state back into
 * the widgets. Launch at login stays outside that circle, with its state held in the view. The
 * constructor creates the widgets and menu, then connects the signals, then runs each update once;
 * the updates use the menu actions and both refresh widgets without null checks, so that order
 * matters.
 */
#include "Views/HeaderView.h"

#include "Core/LoginItem.h"
#include "Core/ServiceStore.h"
#include "Views/HeaderIconButton.h"
#include "Views/Icons.h"
#include "Views/ProgressSpinner.h"
#include "Views/QuillmarShape.h"
#include "Views/Theme.h"
#include "Views/ViewStyle.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>

namespace {

constexpr int markSide = 24;
constexpr int markShapeSide = 14;
constexpr int controlSide = 28;
constexpr qreal dotSide = 6;
constexpr qreal dotSpacing = 6;
// The toolkit's small spinner, drawn at 70 % of its size.
constexpr qreal spinnerDiameter = 16 * 0.7;

// The brand mark: the shape cut in canvas colour out of a light rounded tile.
class MarkTile : public QWidget
{
public:
    explicit MarkTile(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(markSide, markSide);
        // Mouse events pass through to the header beneath, as they do for the title and the badge.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        ViewStyle::fillRoundedRect(&painter, QRectF(0, 0, markSide, markSide), 7,
                                   Theme::textStrong());
        // Centres the shape in the tile: (24 - 14) / 2 leaves 5 on each side.
        const qreal inset = (markSide - markShapeSide) / 2.0;
        QuillmarShape::paint(&painter, QRectF(inset, inset, markShapeSide, markShapeSide),
                             Theme::canvas());
    }
};

// The running/total count in a capsule, after a dot that is green while anything answers.
class CountBadge : public QLabel
{
public:
    explicit CountBadge(QWidget *parent) : QLabel(parent)
    {
        // Digits of equal width keep the badge from changing size when a count changes within the
        // same number of digits.
        ViewStyle::styleLabel(this,
                              ViewStyle::tabularDigits(ViewStyle::systemFont(12, QFont::Medium)),
                              Theme::text());
        setAlignment(Qt::AlignCenter);
        // The left margin holds the dot that paintEvent() draws: 9 of padding, 6 for the dot and 6
        // of space make 21, so the text starts clear of it. The 9 appears again in paintEvent().
        setContentsMargins(static_cast<int>(9 + dotSide + dotSpacing), 5, 9, 5);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void setCounts(int running, int total)
    {
        // Most changes of the list (a probe's answer) leave the counts as they were.
        if (running == m_runningCount && total == m_total)
            return;
        m_runningCount = running;
        m_total = total;
        m_running = running > 0;
        // Shown as 3/7, while the accessible name spells the same counts out.
        setText(QString::number(running) + u'/' + QString::number(total));
        setAccessibleName(QStringLiteral("%1 of %2 running").arg(running).arg(total));
        update();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            // This painter lives in its own block because QLabel::paintEvent() opens another on
            // the same widget, and a widget can have one active painter at a time. The capsule
            // comes first, so the label's text lands on top of it.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            const QRectF capsule(rect());
            // Half the height as the radius makes both ends full half circles.
            const qreal radius = capsule.height() / 2;
            ViewStyle::fillRoundedRect(&painter, capsule, radius, Theme::card());
            ViewStyle::strokeRoundedRect(&painter, capsule, radius, Theme::border());
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_running ? Theme::online() : Theme::textFaint());
            painter.drawEllipse(QRectF(9, height() / 2.0 - dotSide / 2, dotSide, dotSide));
        }
        QLabel::paintEvent(event);
    }

private:
    bool m_running = false;
    // No real count is -1, so the first setCounts() passes the comparison and sets the text, even
    // for 0 of 0.
    int m_runningCount = -1;
    int m_total = -1;
};

// The settings menu's face: the symbol alone, no hover face; the menu opens on the press, or
// from the keyboard on Space, Enter, Return or Down, there with its first entry current.
class SettingsButton : public QAbstractButton
{
public:
    // The button uses the menu without owning it; the menu is a child of the header, which passes
    // it in.
    SettingsButton(QMenu *menu, QWidget *parent) : QAbstractButton(parent), m_menu(menu)
    {
        setFixedSize(controlSide, controlSide);
        // From the keyboard only: a click leaves the focus where it was.
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::ArrowCursor);
        setToolTip(QStringLiteral("Settings"));
        setAccessibleName(QStringLiteral("Settings"));
        // Opens on `pressed` rather than `clicked`, so the menu is there before the mouse button
        // is released. popup() returns at once, and the lines after it run while the menu is open.
        connect(this, &QAbstractButton::pressed, this, [this] {
            openMenu();
            // The menu takes the release; the button must not stay down.
            setDown(false);
        });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        Icons::paint(&painter, QStringLiteral("slider.horizontal.3"), QRectF(rect()), 12.5,
                     Theme::textMuted());
        if (hasFocus())
            ViewStyle::strokeFocusRing(&painter, QRectF(rect()), 7);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        const int key = event->key();
        const bool opens = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter ||
                           key == Qt::Key_Down;
        // The keypad's Enter arrives with the keypad modifier set, so that one is masked out. With
        // another modifier held, such as Ctrl, the key goes to the base class.
        if (!opens || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
            QAbstractButton::keyPressEvent(event);
            return;
        }
        // Accepted before the repeat check, so a held key is used up here: it neither opens the
        // menu again nor travels on to the parent widget.
        event->accept();
        if (event->isAutoRepeat())
            return;
        openMenu();
        ViewStyle::focusFirstEntry(m_menu);
    }

private:
    void openMenu()
    {
        // Below the button; drawn back to end under its right edge rather than run past the
        // panel's.
        QPoint at = mapToGlobal(QPoint(0, height() + 4));
        // In global coordinates, as popup() expects. With the panel's right edge at 1000, the
        // button from 900 to 928 and a menu 180 wide, 900 + 180 runs past 1000, so the menu starts
        // at 928 - 180 = 748.
        const int panelRight = window()->mapToGlobal(QPoint(window()->width(), 0)).x();
        const int menuWidth = m_menu->sizeHint().width();
        if (at.x() + menuWidth > panelRight)
            at.setX(mapToGlobal(QPoint(width(), 0)).x() - menuWidth);
        m_menu->popup(at);
    }

    QMenu *m_menu;
};

QMenu *themedMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    ViewStyle::styleMenu(menu);
    return menu;
}

} // namespace

// The store and the autostart object are held by reference and must outlive the view. The login
// state is read from the platform once here; afterwards it changes just through the menu's toggle.
// An empty `onDetach` means a header without the detach button.
HeaderView::HeaderView(ServiceStore &store, Autostart &autostart, std::function<void()> onDetach,
                       qreal leadingInset, QWidget *parent)
    : QWidget(parent), m_store(store), m_autostart(autostart), m_onDetach(std::move(onDetach)),
      m_leadingInset(leadingInset), m_launchAtLogin(LoginItem::isEnabled(autostart)),
      m_badge(new CountBadge(this)), m_menu(themedMenu(this)),
      m_refresh(new HeaderIconButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh"))),
      m_spinner(new ProgressSpinner(spinnerDiameter))
{
    setObjectName(QStringLiteral("header"));
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *mark = new MarkTile(this);
    mark->setObjectName(QStringLiteral("brandMark"));
    auto *title = new QLabel(QStringLiteral("Quillmar"), this);
    title->setObjectName(QStringLiteral("title"));
    QFont titleFont = ViewStyle::systemFont(15, QFont::DemiBold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.2);
    ViewStyle::styleLabel(title, titleFont, Theme::textStrong());
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_badge->setObjectName(QStringLiteral("countBadge"));

    m_menu->setObjectName(QStringLiteral("settingsMenu"));
    // Creates the actions that updateMenuMarks() uses at the end of the constructor.
    buildMenu();
    m_settings = new SettingsButton(m_menu, this);
    m_settings->setObjectName(QStringLiteral("settingsButton"));

    // Without a callback the button is not created, and the layout and focusChain() leave it out.
    if (m_onDetach) {
        m_detach = new HeaderIconButton(QStringLiteral("macwindow"),
                                        QStringLiteral("Open in window"), this);
        m_detach->setObjectName(QStringLiteral("detachButton"));
        connect(m_detach, &QAbstractButton::clicked, this, [this] { m_onDetach(); });
    }

    // The refresh button and the spinner take turns in one 28 by 28 place, so nothing else
    // in the bar moves.
    auto *refreshPlace = new QWidget(this);
    refreshPlace->setObjectName(QStringLiteral("refreshControl"));
    refreshPlace->setFixedSize(controlSide, controlSide);
    // Created without a parent and placed by hand, since the two overlap and a layout would put
    // them side by side. setParent() leaves a widget hidden; updateRefreshControl() below shows
    // the one that is due.
    m_refresh->setParent(refreshPlace);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_spinner->setParent(refreshPlace);
    m_spinner->setObjectName(QStringLiteral("refreshSpinner"));
    m_spinner->setAccessibleName(QStringLiteral("Refreshing"));
    m_spinner->setGeometry(0, 0, controlSide, controlSide);
    connect(m_refresh, &QAbstractButton::clicked, this, [this] { m_store.refresh(); });

    auto *layout = new QHBoxLayout(this);
    // The leading inset is extra room on the left, added to the usual margin: an inset of 60
    // starts the mark at 74.
    layout->setContentsMargins(qRound(14 + m_leadingInset), 0, 14, 0);
    layout->setSpacing(0);
    layout->addWidget(mark);
    layout->addSpacing(8);
    layout->addWidget(title);
    // Takes up the spare width, which keeps the badge and the controls at the right edge.
    layout->addSpacerItem(new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addWidget(m_badge);
    layout->addSpacing(8);
    layout->addWidget(m_settings);
    if (m_detach) {
        layout->addSpacing(8);
        layout->addWidget(m_detach);
    }
    layout->addSpacing(8);
    layout->addWidget(refreshPlace);

    // The first calls below bring in the state the store already has; signals report just the
    // changes after that.
    connect(&m_store, &ServiceStore::servicesChanged, this, &HeaderView::updateBadge);
    connect(&m_store, &ServiceStore::isScanningChanged, this, &HeaderView::updateRefreshControl);
    connect(&m_store, &ServiceStore::sortOrderChanged, this, &HeaderView::updateMenuMarks);
    connect(&m_store, &ServiceStore::autoRefreshChanged, this, &HeaderView::updateMenuMarks);
    updateBadge();
    updateRefreshControl();
    updateMenuMarks();
}

QSize HeaderView::sizeHint() const
{
    return QSize(QWidget::sizeHint().width(), barHeight);
}

void HeaderView::buildMenu()
{
    m_sortMenu = themedMenu(m_menu);
    m_sortMenu->setObjectName(QStringLiteral("sortMenu"));
    m_sortMenu->setTitle(QStringLiteral("Sort by"));
    auto *sortGroup = new QActionGroup(m_sortMenu);
    // Exclusive, so checking one order unchecks the previous one. updateMenuMarks() relies on this
    // and checks the current order alone.
    sortGroup->setExclusive(true);
    for (SortOrder order : SortOrders::allCases()) {
        QAction *action = m_sortMenu->addAction(SortOrders::label(order));
        action->setCheckable(true);
        sortGroup->addAction(action);
        // `triggered` comes from the user's choice, not from setChecked(), so marking the menu
        // from the store's state does not call back into the store. The order is captured by
        // value, as the loop variable is gone by then.
        connect(action, &QAction::triggered, this, [this, order] { m_store.setSortOrder(order); });
        // The order's numeric value is the index, here and in updateMenuMarks(), so the array
        // needs a slot for each value that allCases() returns.
        m_sortActions[static_cast<std::size_t>(order)] = action;
    }
    m_menu->addMenu(m_sortMenu);

    m_autoRefresh = m_menu->addAction(QStringLiteral("Auto-refresh"));
    m_autoRefresh->setCheckable(true);
    connect(m_autoRefresh, &QAction::triggered, this,
            [this](bool on) { m_store.setAutoRefresh(on); });

    m_launchAtLoginAction = m_menu->addAction(QStringLiteral("Launch at Login"));
    m_launchAtLoginAction->setCheckable(true);
    connect(m_launchAtLoginAction, &QAction::triggered, this, [this](bool on) {
        // The toggle shows what the platform reports after the attempt, not what was asked.
        m_launchAtLogin = LoginItem::setEnabled(on, m_autostart);
        // The action has already flipped its own mark when this runs. If the attempt to switch on
        // leaves the item off, this takes the mark away again, without another `triggered`.
        m_launchAtLoginAction->setChecked(m_launchAtLogin);
    });

    m_menu->addSeparator();
    QAction *refreshNow = m_menu->addAction(QStringLiteral("Refresh Now"));
    // The same call as the refresh button's, and still within reach while the spinner has taken
    // that button's place.
    connect(refreshNow, &QAction::triggered, this, [this] { m_store.refresh(); });
}

void HeaderView::updateBadge()
{
    // The cast holds because the constructor makes m_badge a CountBadge; the class is local to
    // this code, so the member has a more general type. Called on each change of the list, it
    // leaves the filtering of equal counts to setCounts().
    static_cast<CountBadge *>(m_badge)->setCounts(m_store.runningCount(),
                                                  static_cast<int>(m_store.services().size()));
}

void HeaderView::updateRefreshControl()
{
    const bool scanning = m_store.isScanning();
    // The two classes share no pointer type the conditional could pick by itself, so one side is
    // cast to QWidget.
    QWidget *shown = scanning ? static_cast<QWidget *>(m_spinner) : m_refresh;
    QWidget *hidden = scanning ? static_cast<QWidget *>(m_refresh) : m_spinner;
    // The keyboard focus stays in the place through the swap: the refresh button pressed
    // with Space keeps it while the spinner turns, and gets it back afterwards. The new one
    // takes it before the old one hides, which would pass it on to the next control.
    const bool focused = hidden->hasFocus();
    shown->setVisible(true);
    if (focused)
        shown->setFocus(Qt::OtherFocusReason);
    hidden->setVisible(false);
}

// The controls in their order from left to right. The refresh button and the spinner are both
// listed although one of them is hidden: Tab skips hidden widgets, so the chain need not be
// rebuilt at each swap.
QList<QWidget *> HeaderView::focusChain() const
{
    QList<QWidget *> chain{m_settings};
    if (m_detach)
        chain << m_detach;
    chain << m_refresh << m_spinner;
    return chain;
}

void HeaderView::updateMenuMarks()
{
    // Runs for changes of the sort order and of auto-refresh alike and sets the marks for both;
    // setting a mark that is already right does nothing.
    m_sortActions[static_cast<std::size_t>(m_store.sortOrder())]->setChecked(true);
    m_autoRefresh->setChecked(m_store.autoRefresh());
    // Uses the remembered state and does not ask the platform again.
    m_launchAtLoginAction->setChecked(m_launchAtLogin);
}

void HeaderView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::elevated());
    // The dividing line takes the bar's last pixel row, inside its fixed height.
    painter.fillRect(QRect(0, height() - 1, width(), 1), Theme::border());
}
