#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

// A container engine that replays canned replies on a unix socket of its own, from a thread of
// its own: for the replies a real engine does not send (huge, slow, cut short, not JSON).
// Every connection gets the next reply of the list (the last one again once they run out).
class ReplayEngine
{
public:
    struct Reply
    {
        QByteArray bytes;                   // the whole HTTP reply, head and body
        std::chrono::milliseconds pause{0}; // between chunks; 0: all at once
        qsizetype chunk = 0;                // bytes per chunk when pausing
        bool hang = false;                  // read the request, never answer
    };

    ReplayEngine(const QString &socketPath, QList<Reply> replies);
    ~ReplayEngine();

    bool isListening() const { return m_listener >= 0; }
    // The request lines received so far ("GET /v1.41/containers/json HTTP/1.1").
    QList<QByteArray> requests() const;

    // An HTTP/1.1 reply with this status and a JSON body.
    static QByteArray http(int status, const QByteArray &body);

private:
    void serve();

    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    QList<Reply> m_replies;
    mutable std::mutex m_mutex;
    QList<QByteArray> m_requests;
    std::thread m_thread;
};
