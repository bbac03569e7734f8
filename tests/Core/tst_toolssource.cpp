#include <QtTest>

class Tst_toolssource : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(Tst_toolssource)
#include "tst_toolssource.moc"
