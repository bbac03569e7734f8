#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

// A container engine's answers (Docker's API, which Podman serves too) read into plain values.
// The engine is outside input like any server: whoever may start containers chooses their
// names, labels and images. The reader accepts only what it can use safely and bounds the rest.
namespace EngineReply {

// One running container and the TCP ports it publishes on a local or wildcard host address.
struct Container
{
    QString id;    // the engine's full id: 12 to 64 lower-case hex digits, nothing else
    QString name;  // its first name without the leading "/"; may be empty
    QString image; // as the engine names it; may be empty
    QString state; // "running", "restarting", ...
    // The compose labels, as given: a folder is only taken once it is checked on disk.
    QString composeWorkingDir;
    QString composeService;
    QList<qint64> ports; // distinct, in the reply's order; 0.0.0.0 and :: give one

    friend bool operator==(const Container &, const Container &) = default;
};

// Texts longer than this are cut: a name or a label is never a reason for a row to grow.
inline constexpr qsizetype textCap = 512;
// More entries than this are ignored (a reply is capped in bytes before it is read).
inline constexpr qsizetype containerCap = 4096;
inline constexpr qsizetype portCap = 1024;

// `GET /containers/json`: the containers that are running, in the reply's order; entries
// without a well-formed id are dropped, a reply that is not a JSON array gives nothing.
std::optional<QList<Container>> parseContainers(QByteArrayView reply);

// `GET /containers/{id}/json`: State.StartedAt as seconds since the epoch; absent when it is
// missing, malformed or the engine's zero time.
std::optional<qint64> parseStartedAt(QByteArrayView reply);

// An RFC 3339 time ("2026-12-19T05:18:00.123456789Z", or with an offset) in whole seconds
// since the epoch.
std::optional<qint64> parseRfc3339(QStringView text);

// Whether the text is a container id we may put into a request's path.
bool isContainerId(QStringView id);

} // namespace EngineReply
