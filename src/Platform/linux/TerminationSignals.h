#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// SIGTERM (logout, systemd, kill), SIGINT (Ctrl-C) and SIGHUP (the terminal went away) turned
// into a Qt signal on the main thread, so that the program ends through its event loop: the
// destructors run, the settings are written and the runtime files removed. The handler only
// writes the signal number into a pipe; everything else happens when the loop reads it.
// One instance per process; a second one takes over the handlers from the first.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // False when the pipe or the handlers could not be set up (the defaults then stay).
    bool isActive() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void received(int signal);

private:
    void onReadable();

    int m_pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
};
