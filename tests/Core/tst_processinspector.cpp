#include <QtTest>

class Tst_processinspector : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(Tst_processinspector)
#include "tst_processinspector.moc"
