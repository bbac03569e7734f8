#include "App/TrayIcon.h"

#include "Views/BrandArt.h"
#include "Views/Theme.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <QPixmap>

TrayIcon::TrayIcon(QObject *parent) : Tray(parent)
{
    m_icon.setIcon(brandIcon());
    m_icon.setToolTip(QStringLiteral("Quillmar"));
    QAction *open = m_menu.addAction(QStringLiteral("Open Quillmar"));
    m_menu.addSeparator();
    QAction *quit = m_menu.addAction(QStringLiteral("Quit"));
    connect(open, &QAction::triggered, this, &TrayIcon::windowRequested);
    connect(quit, &QAction::triggered, this, &TrayIcon::quitRequested);
    m_icon.setContextMenu(&m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    Q_EMIT popoverRequested(m_icon.geometry());
            });
}

QIcon TrayIcon::brandIcon()
{
    // Panels are dark or light and Linux trays do not tint icons, so the mark carries its
    // own contrast: a near-white fill with a thin dark rim reads on both.
    QIcon icon;
    for (int side : {16, 22, 24, 32, 48, 64}) {
        for (qreal ratio : {1.0, 2.0}) {
            QPixmap pixmap(QSize(side, side) * ratio);
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            const qreal inset = side / 18.0;
            const QPainterPath mark =
                BrandArt::path(QRectF(inset, inset, side - 2 * inset, side - 2 * inset));
            QPainterPathStroker rim;
            rim.setWidth(std::max(1.0, side / 12.0));
            rim.setJoinStyle(Qt::RoundJoin);
            QColor rimColor = Theme::canvas();
            rimColor.setAlphaF(0.6);
            painter.fillPath(rim.createStroke(mark).united(mark), rimColor);
            painter.fillPath(mark, Theme::textStrong());
            painter.end();
            icon.addPixmap(pixmap);
        }
    }
    return icon;
}
