/*
 * Counts blobs of one colour in a part of a screenshot by scanning it pixel by pixel and merging
 * hits that lie close together.
 */
#pragma once

#include "Views/Theme.h"

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>

#include <algorithm>
#include <cstdlib>

// The online dots of the listed services: blobs of exactly the online colour.
inline int onlineDots(const QImage &image, const QRect &area)
{
    const QRgb online = Theme::online().rgb() & 0xffffff;
    QList<QPoint> found;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!image.valid(x, y) || (image.pixel(x, y) & 0xffffff) != online)
                continue;
            // After a hit at (10, 10), one at (18, 12) joins its dot, while one at (19, 10) starts
            // another.
            const bool near = std::any_of(found.cbegin(), found.cend(), [&](const QPoint &c) {
                return std::abs(c.x() - x) <= 8 && std::abs(c.y() - y) <= 8;
            });
            if (!near)
                found.append(QPoint(x, y));
        }
    }
    return static_cast<int>(found.size());
}
