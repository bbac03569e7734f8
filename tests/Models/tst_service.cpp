#include <QtTest>

class Tst_service : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(Tst_service)
#include "tst_service.moc"
