#include "Views/RootView.h"

#include "Core/ServiceActions.h"
#include "Core/ServiceStore.h"
#include "Core/StopSequence.h"
#include "Views/EmptyStateView.h"
#include "Views/FooterView.h"
#include "Views/HeaderView.h"
#include "Views/LoadingView.h"
#include "Views/SearchField.h"
#include "Views/ServiceListModel.h"
#include "Views/ServiceListView.h"
#include "Views/Theme.h"
#include "Views/ToolTip.h"
#include "Views/ViewStyle.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace {

// A bar of one colour.
class Strip : public QWidget
{
public:
    Strip(int height, QWidget *parent) : QWidget(parent)
    {
        setFixedHeight(height);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::elevated());
    }
};

} // namespace

RootView::RootView(ServiceStore &store, Presentation presentation, Desktop &desktop,
                   ProcessControl &processes, Autostart &autostart, std::function<void()> onDetach,
                   QWidget *parent)
    : QWidget(parent), m_store(store), m_presentation(presentation), m_desktop(desktop),
      m_processes(processes), m_layout(new QVBoxLayout(this)),
      m_header(new HeaderView(store, autostart,
                              presentation == Presentation::popover ? std::move(onDetach)
                                                                    : std::function<void()>{},
                              0, this)),
      m_search(new SearchField(this)), m_content(new QWidget(this)),
      m_loading(new LoadingView(m_content)), m_empty(new EmptyStateView(m_content)),
      m_footer(new FooterView(this)), m_timer(new QTimer(this)), m_slowScan(new QTimer(this))
{
    setObjectName(QStringLiteral("rootView"));
    ToolTip::install();
    setPalette(ViewStyle::palette());
    // The view, not the search field, takes the focus when its window opens: the field is
    // focused by a click, Tab or the shortcut. The view itself is no stop for Tab.
    setFocusPolicy(Qt::ClickFocus);
    // What a screen reader reads where the focus rests when the window opens.
    setAccessibleName(QStringLiteral("Quillmar"));
    m_listArea = buildList();
    const bool window = presentation == Presentation::window;

    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    if (window) {
        m_strip = new Strip(windowControlsHeight, this);
        m_strip->setObjectName(QStringLiteral("windowControlsStrip"));
        m_layout->addWidget(m_strip);
    }
    m_layout->addWidget(m_header);
    m_layout->addWidget(m_search);
    // The content takes the window's extra height; in it the list grows, and the spinner or
    // the empty state sits centred.
    m_content->setObjectName(QStringLiteral("contentArea"));
    auto *content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(0);
    // Centred, also in the popover, where a search keeps the content's height above theirs.
    const Qt::Alignment centred = Qt::AlignVCenter;
    content->addWidget(m_loading, window ? 1 : 0, centred);
    content->addWidget(m_empty, window ? 1 : 0, centred);
    content->addWidget(m_listArea, 1);
    m_layout->addWidget(m_content, 1);
    m_layout->addWidget(m_footer);
    if (window) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        m_list->setMinimumHeight(listMinimumHeight);
        // The bars and the list at its least: a minimum of 440 alone would leave the list
        // less than its 300.
        const int least = windowControlsHeight + m_header->sizeHint().height() +
                          m_search->sizeHint().height() + m_listArea->minimumSizeHint().height() +
                          m_footer->sizeHint().height();
        setMinimumSize(windowMinimumWidth, std::max(windowMinimumHeight, least));
    } else {
        // Exactly the content's height, at the popover's width.
        m_layout->setSizeConstraint(QLayout::SetFixedSize);
        m_layout->addStrut(popoverWidth);
        m_heightAnimation = new QVariantAnimation(this);
        m_heightAnimation->setDuration(
            static_cast<int>(ServiceListView::listMotionDuration.count()));
        m_heightAnimation->setEasingCurve(QEasingCurve::OutCubic);
        connect(m_heightAnimation, &QVariantAnimation::valueChanged, m_content,
                [this](const QVariant &value) { m_content->setFixedHeight(value.toInt()); });
    }

    m_search->input()->installEventFilter(this);

    // The search text lives in the store, shared with the other presentation.
    m_search->setText(m_store.searchText());
    connect(m_search, &SearchField::textChanged, &m_store, &ServiceStore::setSearchText);
    connect(&m_store, &ServiceStore::searchTextChanged, m_search,
            [this] { m_search->setText(m_store.searchText()); });

    m_footer->setLastUpdated(m_store.lastUpdated());
    connect(&m_store, &ServiceStore::lastUpdatedChanged, m_footer,
            [this] { m_footer->setLastUpdated(m_store.lastUpdated()); });

    m_timer->setObjectName(QStringLiteral("tickTimer"));
    m_timer->setInterval(tickInterval);
    connect(m_timer, &QTimer::timeout, this, [this] { m_footer->setTick(++m_tick); });

    m_slowScan->setObjectName(QStringLiteral("slowScanTimer"));
    m_slowScan->setSingleShot(true);
    m_slowScan->setInterval(slowScanDelay);
    connect(m_slowScan, &QTimer::timeout, this, [this] {
        m_scanIsSlow = true;
        updateContent();
    });

    // Tab in reading order: the field and its clear button, the list, the header's controls
    // (which come first on screen but are reached after the list they act on), Quit.
    QList<QWidget *> chain{m_search->input(), m_search->clearButton(), m_list};
    chain << m_header->focusChain() << m_footer->quitButton();
    for (qsizetype i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);

    connectRows();
    // Of the services themselves only whether there are any decides the content; the rows
    // report through the model. A probe's answer changes neither.
    connect(&m_store, &ServiceStore::servicesChanged, this, [this] {
        if (m_store.services().isEmpty() != m_servicesWereEmpty)
            updateContent();
    });
    connect(&m_store, &ServiceStore::isScanningChanged, this, &RootView::scanningChanged);
    connect(&m_store, &ServiceStore::lastUpdatedChanged, this, &RootView::updateContent);
    connect(&m_store, &ServiceStore::searchTextChanged, this, &RootView::updateContent);
    updateContent();
}

RootView::~RootView()
{
    if (m_heightAnimation)
        m_heightAnimation->stop();
    if (m_onScreen)
        m_store.viewHidden();
}

QWidget *RootView::buildList()
{
    auto *area = new QWidget(this);
    area->setObjectName(QStringLiteral("serviceListArea"));

    auto *section = new QWidget(area);
    section->setObjectName(QStringLiteral("sectionHeader"));
    auto *title = new QLabel(QStringLiteral("SERVICES"), section);
    title->setObjectName(QStringLiteral("sectionTitle"));
    QFont titleFont = ViewStyle::systemFont(10, QFont::DemiBold);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    ViewStyle::styleLabel(title, titleFont, Theme::textFaint());
    m_count = new QLabel(section);
    m_count->setObjectName(QStringLiteral("serviceCount"));
    ViewStyle::styleLabel(m_count,
                          ViewStyle::tabularDigits(ViewStyle::systemFont(10, QFont::DemiBold)),
                          Theme::textFaint());
    auto *sectionLayout = new QHBoxLayout(section);
    sectionLayout->setContentsMargins(16, 0, 16, 8);
    sectionLayout->addWidget(title);
    sectionLayout->addStretch(1);
    sectionLayout->addWidget(m_count);

    m_list = new ServiceListView(&m_store, area);
    m_list->setObjectName(QStringLiteral("serviceRows"));
    m_list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto *layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(section);
    layout->addWidget(m_list, 1);
    return area;
}

void RootView::connectRows()
{
    connect(m_list, &ServiceListView::openRequested, this,
            [this](const Service &service) { ServiceActions::openInBrowser(service, m_desktop); });
    connect(m_list, &ServiceListView::copyUrlRequested, this,
            [this](const Service &service) { ServiceActions::copyURL(service, m_desktop); });
    connect(m_list, &ServiceListView::copyNetworkUrlRequested, this,
            [this](const Service &service) { ServiceActions::copyNetworkURL(service, m_desktop); });
    connect(m_list, &ServiceListView::copyPortRequested, this,
            [this](const Service &service) { ServiceActions::copyPort(service, m_desktop); });
    connect(m_list, &ServiceListView::revealRequested, this,
            [this](const Service &service) { ServiceActions::revealInFinder(service, m_desktop); });
    connect(m_list, &ServiceListView::openInEditorRequested, this,
            [this](const Service &service) { ServiceActions::openInEditor(service, m_desktop); });
    connect(m_list, &ServiceListView::openInTerminalRequested, this,
            [this](const Service &service) { ServiceActions::openInTerminal(service, m_desktop); });
    connect(m_list, &ServiceListView::stopRequested, this,
            [this](const Service &service) { StopSequence::run(m_store, service, m_processes); });
    connect(m_list, &ServiceListView::stopWithLauncherRequested, this,
            [this](const Service &service) {
                StopSequence::run(m_store, service, m_processes,
                                  ServiceActions::StopScope::withLauncher, {});
            });
    connect(m_list, &ServiceListView::copyCommandLineRequested, this,
            [this](const Service &service) {
                ServiceActions::copyCommandLine(service, m_desktop, m_processes);
            });
    connect(m_list, &ServiceListView::togglePinRequested, this,
            [this](const Service &service) { m_store.togglePin(service); });

    // The list model follows the store one turn of the event loop later; the count, the
    // emptiness and the popover's height follow the model, so they always match the rows.
    ServiceListModel *model = m_list->serviceModel();
    connect(model, &QAbstractItemModel::rowsInserted, this, &RootView::updateContent);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &RootView::updateContent);
    // Queued: the list settles also while it hides, inside updateContent().
    connect(m_list, &ServiceListView::motionSettled, this, &RootView::updateContent,
            Qt::QueuedConnection);
    connect(model, &QAbstractItemModel::modelReset, this, &RootView::updateContent);
    connect(model, &QAbstractItemModel::dataChanged, this, &RootView::updateListHeight);
    connect(model, &QAbstractItemModel::layoutChanged, this, &RootView::updateListHeight);
}

QList<QWidget *> RootView::dragHandles() const
{
    QList<QWidget *> handles{m_header};
    if (m_strip)
        handles.prepend(m_strip);
    return handles;
}

void RootView::scanningChanged()
{
    // Only a scan after the first can be quick enough to leave the empty state in place.
    m_scanIsSlow = false;
    if (m_store.isScanning() && m_store.lastUpdated())
        m_slowScan->start();
    else
        m_slowScan->stop();
    updateContent();
}

void RootView::updateContent()
{
    m_servicesWereEmpty = m_store.services().isEmpty();
    const int rows = m_list->serviceModel()->rowCount();
    // Loading is decided on everything known, emptiness on what the list shows. Before the
    // first scan has finished nothing is known, not even that nothing runs.
    const bool firstScan = !m_store.lastUpdated().has_value();
    const bool loading =
        m_store.services().isEmpty() && (firstScan || (m_store.isScanning() && m_scanIsSlow));
    // The last rows fade out like any other before the empty state takes their place.
    const bool fading = rows == 0 && !m_listArea->isHidden() && m_store.searchText().isEmpty() &&
                        (m_list->hasPendingChange() || !m_list->leavingIds().isEmpty());
    const bool empty = !loading && rows == 0 && !fading;
    const bool list = !loading && !empty;

    m_empty->setSearching(!m_store.searchText().isEmpty());
    // The empty state's height, so that the two trade places without the popover moving.
    m_loading->setMinimumHeight(m_empty->sizeHint().height());
    // Hide before showing: showing a child lays its parents out at once, and with both
    // shown the popover would grow by the outgoing content for a moment.
    const std::pair<QWidget *, bool> parts[] = {
        {m_loading, loading}, {m_empty, empty}, {m_listArea, list}};
    for (const auto &[part, shown] : parts) {
        if (!shown)
            part->hide();
    }
    for (const auto &[part, shown] : parts) {
        if (shown)
            part->show();
    }
    updateCount();
    updateListHeight();
}

void RootView::updateContentHeight()
{
    if (!m_heightAnimation)
        return;
    // From the parts themselves: the layout's cached hints lag behind a list that has just
    // changed its height.
    int target = 0;
    for (QWidget *part :
         {static_cast<QWidget *>(m_loading), static_cast<QWidget *>(m_empty), m_listArea}) {
        if (!part->isHidden()) {
            target += part->sizeHint()
                          .expandedTo(part->minimumSize())
                          .boundedTo(part->maximumSize())
                          .height();
        }
    }
    if (m_store.searchText().isEmpty()) {
        m_searchHeight = -1;
    } else {
        if (m_searchHeight < 0)
            m_searchHeight = std::max(m_contentHeight, 0);
        target = std::max(target, m_searchHeight);
        m_searchHeight = target;
    }
    if (target == m_contentHeight)
        return;
    m_contentHeight = target;
    m_heightAnimation->stop();
    // Off screen there is nothing to follow.
    if (!isVisible()) {
        m_content->setFixedHeight(target);
        return;
    }
    m_heightAnimation->setStartValue(m_content->minimumHeight());
    m_heightAnimation->setEndValue(target);
    m_heightAnimation->start();
}

void RootView::updateCount()
{
    m_count->setText(QString::number(m_list->serviceModel()->rowCount()));
}

void RootView::updateListHeight()
{
    if (m_presentation != Presentation::popover)
        return;
    // The rows' own heights, as far as the list can grow; beyond that it scrolls.
    const ServiceListModel *model = m_list->serviceModel();
    const QStyleOptionViewItem option;
    int content = 0;
    for (int row = 0; row < model->rowCount() && content < popoverListMaximumHeight; ++row)
        content += m_list->rowDelegate()->sizeHint(option, model->index(row)).height();
    m_list->setFixedHeight(std::clamp(content, listMinimumHeight, popoverListMaximumHeight));
    updateContentHeight();
}

QSize RootView::sizeHint() const
{
    const QSize content = QWidget::sizeHint();
    if (m_presentation == Presentation::popover)
        return content;
    return QSize(std::max(windowIdealWidth, content.width()),
                 std::max(windowMinimumHeight, content.height()));
}

bool RootView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_search->input() && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) &&
            m_listArea->isVisible()) {
            m_list->moveSelection(key->key() == Qt::Key_Down ? 1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RootView::keyPressEvent(QKeyEvent *event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const int key = event->key();
    if (key == Qt::Key_Escape && modifiers == Qt::NoModifier) {
        if (m_store.searchText().isEmpty()) {
            event->ignore();
            return;
        }
        m_store.setSearchText(QString());
        event->accept();
        return;
    }
    if ((key == Qt::Key_Down || key == Qt::Key_Up) && modifiers == Qt::NoModifier &&
        m_listArea->isVisible()) {
        m_list->moveSelection(key == Qt::Key_Down ? 1 : -1);
        event->accept();
        return;
    }
    // Typed while the list has the focus: the text belongs in the search field.
    const bool typed =
        (!event->text().isEmpty() && event->text().at(0).isPrint() &&
         !(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) ||
        (key == Qt::Key_Backspace && modifiers == Qt::NoModifier);
    if (typed && m_list->hasFocus()) {
        m_search->focusInput();
        QKeyEvent copy(event->type(), key, event->modifiers(), event->text(), event->isAutoRepeat(),
                       static_cast<ushort>(event->count()));
        QCoreApplication::sendEvent(m_search->input(), &copy);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RootView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas());
}

void RootView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window that opens with nothing focused would hand the focus to its first field.
    if (!window()->focusWidget())
        setFocus(Qt::OtherFocusReason);
    m_timer->start();
    // Servers are probed only while a view of them is on screen.
    if (!m_onScreen) {
        m_onScreen = true;
        m_store.viewShown();
    }
}

void RootView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_heightAnimation && m_heightAnimation->state() == QAbstractAnimation::Running) {
        m_heightAnimation->stop();
        m_content->setFixedHeight(m_contentHeight);
    }
    m_timer->stop();
    if (m_onScreen) {
        m_onScreen = false;
        m_store.viewHidden();
    }
}
