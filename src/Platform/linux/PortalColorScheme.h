#pragma once

#include "Platform/ColorScheme.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>

class QDBusVariant;
class QVariant;

// Reads the desktop's colour scheme from the settings portal and follows its changes. Where
// there is no portal, or it does not know the setting, the scheme stays noPreference. The
// reads are asynchronous, so a portal that hangs never holds up the interface.
class PortalColorScheme : public QObject, protected QDBusContext
{
    Q_OBJECT

public:
    explicit PortalColorScheme(QDBusConnection bus = QDBusConnection::sessionBus(),
                               QObject *parent = nullptr);

    ColorScheme scheme() const { return m_scheme; }

    // Subscribes to changes and asks for the current value.
    void start();

    // The scheme a portal value stands for, however deeply wrapped in variants (the old Read
    // method wraps it twice); anything unexpected is noPreference.
    static ColorScheme fromPortalValue(const QVariant &value);

Q_SIGNALS:
    void schemeChanged(ColorScheme scheme);

private Q_SLOTS:
    void settingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void read(const QString &method);
    void setScheme(ColorScheme scheme);

    QDBusConnection m_bus;
    ColorScheme m_scheme = ColorScheme::noPreference;
    // The unique name of whoever answered the last read: the portal. A change announced by
    // anyone else is only a reason to read again.
    QString m_portal;
    bool m_reading = false;
};
