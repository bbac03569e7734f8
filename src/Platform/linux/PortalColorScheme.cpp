/*
 * Follows one desktop setting over D-Bus and reports it as a ColorScheme. start() subscribes to
 * change signals and then sends the first read. Replies and signals both pass through
 * fromPortalValue() and setScheme(), which emits only when the value differs. A signal's own value
 * is used only if its sender is the one that answered the last successful read; otherwise it just
 * triggers a new read.
 */
#include "Platform/linux/PortalColorScheme.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
const QString path = QStringLiteral("/org/freedesktop/portal/desktop");
const QString interface = QStringLiteral("org.freedesktop.portal.Settings");
const QString group = QStringLiteral("org.freedesktop.appearance");
const QString key = QStringLiteral("color-scheme");
// A portal that has not answered by then is taken to have no preference.
constexpr int replyTimeoutMs = 5000;

} // namespace

PortalColorScheme::PortalColorScheme(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus))
{}

void PortalColorScheme::start()
{
    if (!m_bus.isConnected())
        return;
    // From any sender: the slot tells the portal's own announcements from others'.
    m_bus.connect(QString(), path, interface, QStringLiteral("SettingChanged"), this,
                  SLOT(settingChanged(QString, QString, QDBusVariant)));
    read(QStringLiteral("ReadOne"));
}

void PortalColorScheme::read(const QString &method)
{
    // One call at a time: a burst of foreign signals while a reply is pending starts no more of
    // them.
    if (m_reading)
        return;
    m_reading = true;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call << group << key;
    // Owned by this object, so a call still pending at destruction cannot run the lambda on a dead
    // object.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, replyTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, method](QDBusPendingCallWatcher *) {
                watcher->deleteLater();
                // Cleared before the fallback below, whose read() would otherwise return at once.
                m_reading = false;
                const QDBusMessage reply = watcher->reply();
                // An error or an empty reply leaves m_scheme and m_portal as they were.
                if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                    m_portal = reply.service();
                    setScheme(fromPortalValue(reply.arguments().constFirst()));
                    return;
                }
                // Portals before version 2 have only Read.
                if (method == QLatin1String("ReadOne") &&
                    reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
                    read(QStringLiteral("Read"));
            });
}

void PortalColorScheme::settingChanged(const QString &changedGroup, const QString &changedKey,
                                       const QDBusVariant &value)
{
    if (changedGroup != group || changedKey != key)
        return;
    // message() is valid only while D-Bus is delivering to this slot. m_portal is empty until a
    // read succeeds, and a portal that restarts comes back under another unique name; both cases
    // end in a read, whose reply sets m_portal anew.
    if (!m_portal.isEmpty() && message().service() == m_portal)
        setScheme(fromPortalValue(value.variant()));
    else
        read(QStringLiteral("ReadOne"));
}

void PortalColorScheme::setScheme(ColorScheme scheme)
{
    if (scheme == m_scheme)
        return;
    // Stored before the signal, so a receiver calling scheme() already sees the new value.
    m_scheme = scheme;
    Q_EMIT schemeChanged(scheme);
}

ColorScheme PortalColorScheme::fromPortalValue(const QVariant &value)
{
    QVariant inner = value;
    // Unwrap at most a few levels: a value is never legitimately deeper.
    for (int depth = 0; depth < 4; ++depth) {
        if (inner.metaType() == QMetaType::fromType<QDBusVariant>()) {
            inner = inner.value<QDBusVariant>().variant();
            continue;
        }
        if (inner.metaType() == QMetaType::fromType<QDBusArgument>()) {
            const QDBusArgument argument = inner.value<QDBusArgument>();
            if (argument.currentType() != QDBusArgument::VariantType)
                return ColorScheme::noPreference;
            QDBusVariant unwrapped;
            argument >> unwrapped;
            inner = unwrapped.variant();
            continue;
        }
        break;
    }
    // The type is checked first because toLongLong() also converts text: the string "1" would
    // otherwise count as dark.
    switch (inner.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::ULongLong:
    case QMetaType::LongLong:
        break;
    default:
        return ColorScheme::noPreference;
    }
    switch (inner.toLongLong()) {
    case 1:
        return ColorScheme::dark;
    case 2:
        return ColorScheme::light;
    default:
        return ColorScheme::noPreference;
    }
}
