#pragma once

#include "Core/ContainerEngine.h"
#include "Core/EngineReply.h"
#include "Models/Service.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QStringList>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

// The published ports of the containers that the engines on this machine run, as services: one
// per container and port, named from the compose project's folder when there is one. A second
// source beside the listener listing. It remembers each engine's last answer, so one slow reply
// does not make rows vanish and come back, and each container's start time, so a container is
// inspected once per id and state. Blocking (bounded); call it off the main thread, from one
// scan at a time.
class ContainerSource
{
public:
    using Sockets = std::function<QStringList()>;
    using Request = std::function<ContainerEngine::Reply(
        const QString &socket, const QByteArray &method, const QByteArray &path)>;

    // How long an engine that stopped answering keeps its containers listed.
    static constexpr std::chrono::seconds staleLimit{15};

    // The engines of ContainerEngine::sockets(), asked through ContainerEngine::request().
    ContainerSource();
    ContainerSource(Sockets sockets, Request request,
                    std::chrono::milliseconds staleAfter = staleLimit);

    QList<Service> services();

    // The service for one container's port; no folder unless `folder` passed folderOf().
    static Service serviceFor(const EngineReply::Container &container, qint64 port,
                              const QString &engine, const std::optional<QString> &folder,
                              std::optional<qint64> startedAt, qint64 now);
    // The compose project's folder when it is an absolute, exactly named directory this user
    // may read; absent otherwise.
    static std::optional<QString> folderOf(const QString &workingDir);

private:
    struct Engine
    {
        std::optional<QList<EngineReply::Container>> last;
        QElapsedTimer answered;
    };

    Sockets m_sockets;
    Request m_request;
    std::chrono::milliseconds m_staleAfter;
    std::mutex m_mutex;
    QHash<QString, Engine> m_engines;                  // by socket
    QHash<QString, std::optional<qint64>> m_startedAt; // by id and state
};
