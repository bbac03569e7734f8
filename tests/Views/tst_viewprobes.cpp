// A real root view over a store with the real HTTP probe, beside a real server on loopback
// that records every request: while the view is hidden no request reaches the server, and
// one does as soon as the view is shown.
#include "ChromeFixture.h"
#include "Views/RootView.h"

#include <QTcpServer>
#include <QTcpSocket>

using namespace std::chrono_literals;

namespace {

// Answers every request with 204 and counts them.
class RecordingServer : public QObject
{
public:
    bool listen()
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_buffer[socket] += socket->readAll();
                    if (!m_buffer[socket].contains("\r\n\r\n"))
                        return;
                    m_buffer.remove(socket);
                    ++requests;
                    socket->write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
                });
            }
        });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }
    qint64 port() const { return m_server.serverPort(); }

    int requests = 0;

private:
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffer;
};

} // namespace

class Tst_viewprobes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void serversHearFromUsOnlyWhileAViewIsShown();
};

void Tst_viewprobes::serversHearFromUsOnlyWhileAViewIsShown()
{
    RecordingServer server;
    QVERIFY(server.listen());

    QTemporaryDir config;
    QVERIFY(config.isValid());
    ServiceStore::Dependencies deps;
    auto scans = std::make_shared<std::atomic<int>>(0);
    deps.scanner = [scans, port = server.port()] {
        ++*scans;
        return QList<Service>{ChromeFixture::service(4242, port, QStringLiteral("web"))};
    };
    deps.settings = std::make_unique<QSettings>(config.filePath("store.ini"), QSettings::IniFormat);
    deps.autoRefreshInterval = 50ms;
    ServiceStore store(std::move(deps));

    RecordingDesktop desktop;
    RecordingProcesses processes;
    FakeAutostart autostart;
    RootView view(store, Presentation::window, desktop, processes, autostart);
    view.resize(RootView::windowIdealWidth, 620);

    // Never shown yet: the loop scans, nobody probes.
    store.start();
    QTRY_VERIFY(*scans >= 5);
    QTRY_VERIFY(!store.isScanning());
    QCOMPARE(server.requests, 0);
    QCOMPARE(store.services().size(), 1);
    QCOMPARE(store.services().first().health, Health::unknown());

    // Shown, as the app shows its window and starts the store: probed at once.
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    store.start();
    QTRY_VERIFY(server.requests >= 1);
    QTRY_VERIFY(store.services().first().health.isHealthy());
    QCOMPARE(store.services().first().health.status(), 204);

    // Hidden: whatever was out settles, then not one more request while the loop scans on.
    view.hide();
    QTest::qWait(300);
    const int requests = server.requests;
    const int scansAtHide = *scans;
    QTRY_VERIFY(*scans >= scansAtHide + 10);
    QCOMPARE(server.requests, requests);
    QCOMPARE(store.services().first().health.status(), 204); // kept as it was shown

    // Shown again: probed again.
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    store.start();
    QTRY_VERIFY(server.requests > requests);
}

QTEST_MAIN(Tst_viewprobes)
#include "tst_viewprobes.moc"
