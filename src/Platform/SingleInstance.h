#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

// One running instance per user. The first instance claims a lock and listens on a socket in
// the user's private runtime folder; a later launch finds it there, asks it to come forward
// and exits, instead of starting a second store that would poll and probe twice.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // `name` tells apart applications (and tests) sharing a runtime folder.
    explicit SingleInstance(QString name = QStringLiteral("quillmar"), QObject *parent = nullptr);
    ~SingleInstance() override;

    enum class Role
    {
        primary,   // we are the one instance: keep running, watch `activationRequested`
        secondary, // another instance runs and has been asked to come forward: exit
        failed,    // neither could be established (no runtime folder): run unguarded
    };
    // Decides the role; waits a bounded time for a starting primary to answer.
    Role claim();

    // Where the lock and the socket live: RuntimeFolder::runtimeFolder().
    static QString runtimeFolder();
    // Whether what a later launch sent asks us to come forward.
    static bool isActivation(QByteArrayView message);

Q_SIGNALS:
    // A later launch asked this (primary) instance to show itself.
    void activationRequested();

private:
    bool listen();
    bool askPrimary();

    QString m_name;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
};
