#pragma once

#include "Models/Service.h"
#include "Views/ListMotion.h"
#include "Views/RowFades.h"
#include "Views/RowMenu.h"
#include "Views/ServiceRowDelegate.h"

#include <QListView>

#include <chrono>
#include <optional>

class ListSelection;
class RowMenuPopup;
class ServiceListModel;
class ServiceStore;

// The scrolling list of service rows. Rows are painted by a delegate, not built as widgets,
// so rows out of view cost nothing. The view follows the pointer (which row and control are
// hovered, what a click hits) and hands the rest to parts of its own: the rows' hover and
// copy fades (RowFades), the keyboard's selection and keys (ListSelection), the motion after
// each change of the list (ListMotion) and the row menu (RowMenuPopup). What the user asks
// for, by pointer or keyboard, is emitted as one signal per action, carrying the service;
// the owner performs it.
class ServiceListView : public QListView
{
    Q_OBJECT

public:
    // How long the status and the actions take to cross-fade, and how long the copy button
    // shows its checkmark.
    static constexpr std::chrono::milliseconds hoverFadeDuration = RowFades::hoverFadeDuration;
    static constexpr std::chrono::milliseconds copiedDuration = RowFades::copiedDuration;
    // How long rows take to fade in or out and to move to their new places.
    static constexpr std::chrono::milliseconds listMotionDuration = ListMotion::duration;

    explicit ServiceListView(ServiceStore *store, QWidget *parent = nullptr);
    ~ServiceListView() override;

    ServiceListModel *serviceModel() const { return m_model; }
    ServiceRowDelegate *rowDelegate() const { return m_delegate; }

    // The id of the row under the pointer; empty when none.
    QString hoveredId() const { return m_hoveredId; }
    // 0 at rest, 1 fully hovered, in between while fading.
    qreal hoverProgress(const QString &id) const;
    bool isCopied(const QString &id) const;
    // How far a row's status has come in its cross-fade to a new state; 1 at rest.
    qreal statusProgress(const QString &id) const;
    // Where a row's control lies, in viewport coordinates; empty for an absent row.
    QRect controlRect(const QString &id, ServiceRowDelegate::Control control) const;
    // The row menu open right now, if any.
    RowMenu *openMenu() const;

    // Does what a click on a row's control does: opens, copies (with the confirmation),
    // stops, or opens the row's menu under its button.
    void trigger(const QString &id, ServiceRowDelegate::Control control);
    // Does what the row menu's entry for `command` does to a listed service.
    void performOn(const QString &id, RowMenu::Command command);

    // Whether rows are fading or moving right now, after a change of the list.
    bool isInMotion() const;
    // How opaque a listed row is drawn now: 1 at rest, rising from 0 while it arrives.
    qreal rowOpacity(const QString &id) const;
    // How far above (negative) or below its place a listed row is drawn now.
    qreal rowOffset(const QString &id) const;
    // The rows that have left the list and are still fading out.
    QStringList leavingIds() const;
    // How opaque a row that left is drawn now; 0 for one that is not leaving.
    qreal leavingOpacity(const QString &id) const;
    // Whether the list is about to move: it changed, and the motion starts on the next paint.
    bool hasPendingChange() const;

    // The row the keyboard acts on: moved by Up and Down, drawn while the list has the
    // focus; empty when none.
    QString selectedId() const;
    // The selected row's button that the keyboard moved to with Right; none for the row.
    ServiceRowDelegate::Control focusedButton() const;
    // Selects the row `step` rows below the selected one (above for a negative step), within
    // the list; without a selection, the first row going down and the last going up. Takes
    // the keyboard focus, so the selection shows.
    void moveSelection(int step);

Q_SIGNALS:
    void openRequested(const Service &service);
    void copyUrlRequested(const Service &service);
    void copyNetworkUrlRequested(const Service &service);
    void copyPortRequested(const Service &service);
    void revealRequested(const Service &service);
    void openInEditorRequested(const Service &service);
    void openInTerminalRequested(const Service &service);
    void stopRequested(const Service &service);
    void stopWithLauncherRequested(const Service &service);
    void copyCommandLineRequested(const Service &service);
    void togglePinRequested(const Service &service);
    // The motion after a change of the list has ended.
    void motionSettled();

protected:
    bool viewportEvent(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = QList<int>()) override;

private:
    // The parts reach into the view's layout and its requests.
    friend class ListMotion;
    friend class ListSelection;

    struct Target
    {
        QString id;
        ServiceRowDelegate::Control control = ServiceRowDelegate::Control::none;
    };

    Target targetAt(const QPoint &pos) const;
    ServiceRowDelegate::RowState rowState(const QString &id) const;
    void updateHover(const QPoint &pos);
    void setHovered(const Target &target);
    void clearHover();
    void updateRow(const QString &id);
    void popupMenu(const QString &id, const QPoint &globalPos);
    void popupMenuUnderButton(const QString &id);
    void perform(RowMenu::Command command, const Service &service);
    void listChanged();

    ServiceListModel *m_model;
    ServiceRowDelegate *m_delegate;
    RowFades *m_fades;
    ListSelection *m_selection;
    ListMotion *m_motion;
    RowMenuPopup *m_menus;
    QString m_hoveredId;
    ServiceRowDelegate::Control m_hoveredButton = ServiceRowDelegate::Control::none;
    Target m_pressed;
    std::optional<QPoint> m_pointer;
};
