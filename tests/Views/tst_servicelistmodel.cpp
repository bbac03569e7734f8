/*
 * Takes a model over a three-service store through one change per data row, then checks that it
 * ends equal to the store's visible list and got there with exactly the expected signals. The
 * table names a change and the row ranges it should report; the test body turns that name into
 * calls on the store or its fixture. Spies record the model's signals, and a helper flattens them
 * into text that a table cell can hold. Row numbers in the table count from web, api, docs at rows
 * 0, 1 and 2.
 */
#include "StoreFixture.h"
#include "Views/ServiceListModel.h"

#include <QSignalSpy>

namespace {

// Joins the spy's calls into text in the order they came: one row gives "1", a span gives "1-3",
// two calls give "2 0", and no call gives an empty string.
QString ranges(const QSignalSpy &spy)
{
    QStringList out;
    for (const QList<QVariant> &call : spy) {
        int first = 0;
        int last = 0;
        // The insert and remove signals also start with a QModelIndex, the parent, so its type
        // alone does not tell them from dataChanged. In a flat list that parent is invalid, while
        // a changed row's index is valid.
        if (call.at(0).canConvert<QModelIndex>() && call.at(0).value<QModelIndex>().isValid()) {
            first = call.at(0).value<QModelIndex>().row(); // dataChanged(topLeft, bottomRight)
            last = call.at(1).value<QModelIndex>().row();
        } else {
            first = call.at(1).toInt(); // rowsInserted/rowsRemoved(parent, first, last)
            last = call.at(2).toInt();
        }
        out << (first == last ? QString::number(first)
                              : QStringLiteral("%1-%2").arg(first).arg(last));
    }
    return out.join(u' ');
}

} // namespace

class Tst_servicelistmodel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void followsTheStore_data();
    void followsTheStore();
};

void Tst_servicelistmodel::followsTheStore_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("resets");
    QTest::addColumn<QString>("removed");  // row ranges, in signal order
    QTest::addColumn<QString>("inserted"); // row ranges, in signal order
    QTest::addColumn<QString>("changed");  // row ranges, in signal order

    QTest::newRow("one probe result: that row only") << "health" << 0 << ""
                                                     << ""
                                                     << "1";
    // A scan samples the statistics anew each time; the data follows, the row only when it
    // would show something else.
    QTest::newRow("statistics that print the same: no row") << "stats unseen" << 0 << ""
                                                            << ""
                                                            << "";
    QTest::newRow("uptime reaches the next minute: that row") << "stats seen" << 0 << ""
                                                              << ""
                                                              << "1";
    QTest::newRow("a service stops") << "remove" << 0 << "1"
                                     << ""
                                     << "";
    // Web and docs leave, the lower row first, so that the first removal does not shift the
    // second. Taken from the top, docs would already have moved up and the text would read "0 1".
    QTest::newRow("two leave one scan") << "scan without ends" << 0 << "2 0"
                                        << ""
                                        << "";
    // Port 3002 falls between 3001 and 3003, so the newcomer takes row 2 and docs moves to row 3
    // without a signal of its own.
    QTest::newRow("a service arrives in the middle") << "scan with new" << 0 << ""
                                                     << "2"
                                                     << "";
    QTest::newRow("search narrows") << "search" << 0 << "2 0"
                                    << ""
                                    << "";
    // Removal runs upwards and insertion downwards. With api alone at row 0, web goes in at 0 and
    // pushes api to 1, then docs goes in at 2.
    QTest::newRow("search cleared") << "search and clear" << 0 << "2 0"
                                    << "0 2"
                                    << "";
    // By name the order is api, docs, web. Rows that stay but change places are reported as one
    // reset, not as removals and insertions.
    QTest::newRow("sort order reorders") << "sort" << 1 << ""
                                         << ""
                                         << "";
    QTest::newRow("pin moves a row up") << "pin last" << 1 << ""
                                        << ""
                                        << "";
    // Web is already on top, so the order holds and the pin itself is what changed on row 0.
    QTest::newRow("pin the first row: it stays") << "pin first" << 0 << ""
                                                 << ""
                                                 << "0";
}

// The model tells its views as little as it can, and always ends up equal to the store's
// visible list.
void Tst_servicelistmodel::followsTheStore()
{
    QFETCH(QString, change);
    QFETCH(int, resets);
    QFETCH(QString, removed);
    QFETCH(QString, inserted);
    QFETCH(QString, changed);

    const Service web = StoreFixture::service(10, 3000, QStringLiteral("web"), Framework::next);
    const Service api = StoreFixture::service(11, 3001, QStringLiteral("api"), Framework::generic);
    const Service docs = StoreFixture::service(12, 3003, QStringLiteral("docs"), Framework::vite);
    StoreFixture fixture;
    fixture.setServices({web, api, docs});
    for (qint64 port : {3000, 3001, 3003})
        fixture.setHealth(port, Health::healthy(200, 5));
    QVERIFY(fixture.scan());

    ServiceListModel model(fixture.store.get());
    QCOMPARE(model.rowCount(), 3);
    // The spies are attached after the model has its three rows, so filling it is not counted.
    QSignalSpy resetSpy(&model, &QAbstractItemModel::modelReset);
    QSignalSpy removedSpy(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy insertedSpy(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changedSpy(&model, &QAbstractItemModel::dataChanged);

    ServiceStore &store = *fixture.store;
    if (change == "health") {
        fixture.setHealth(3001, Health::unreachable());
        QVERIFY(fixture.scan());
    } else if (change == "stats unseen" || change == "stats seen") {
        Service sampled = api;
        // The first figure is the uptime in seconds: 3785 is 63 whole minutes, 3779 still 62. The
        // other two round to 13 and 212 in both samples, so the minute is what tells the cases
        // apart.
        sampled.stats = change == "stats seen" ? ProcessStats{3785, 12.6, 212.0}
                                               : ProcessStats{3779, 12.9, 211.6};
        // The command changes in both cases, and the unseen one still expects no dataChanged.
        sampled.command = QStringLiteral("node20");
        fixture.setServices({web, sampled, docs});
        QVERIFY(fixture.scan());
    } else if (change == "remove") {
        store.removeService(api);
    } else if (change == "scan without ends") {
        fixture.setServices({api});
        QVERIFY(fixture.scan());
    } else if (change == "scan with new") {
        fixture.setServices(
            {web, api, StoreFixture::service(13, 3002, QStringLiteral("shop")), docs});
        QVERIFY(fixture.scan());
    } else if (change == "search") {
        store.setSearchText(QStringLiteral("api"));
    } else if (change == "search and clear") {
        store.setSearchText(QStringLiteral("api"));
        // The narrowed list has to reach the model before the search is cleared. Otherwise the two
        // changes could cancel out and the removals "2 0" would never be signalled.
        QTRY_COMPARE(model.rowCount(), 1);
        store.setSearchText(QString());
    } else if (change == "sort") {
        store.setSortOrder(SortOrder::name);
    } else if (change == "pin last") {
        store.togglePin(docs);
    } else if (change == "pin first") {
        store.togglePin(web);
    }

    // Reads the visible list anew at each call, since it is polled below. The size check comes
    // first and keeps visible[row] within range.
    const auto matches = [&] {
        const QList<Service> visible = store.visible();
        if (model.rowCount() != visible.size())
            return false;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            // Pins are kept by port, so the role is checked against the port of the service and
            // not its id.
            if (index.data(ServiceListModel::ServiceRole).value<Service>() != visible[row] ||
                index.data(ServiceListModel::PinnedRole).toBool() !=
                    store.pinnedPorts().contains(visible[row].port))
                return false;
            // The views find rows by id.
            if (index.data(ServiceListModel::IdRole).toString() != visible[row].id() ||
                model.row(visible[row].id()) != row)
                return false;
        }
        return true;
    };
    QTRY_VERIFY(matches());
    QCoreApplication::processEvents(); // nothing more is pending

    // A model that reset itself on every change would pass the comparison above; the counts and
    // ranges from here on are what rule that out.
    QCOMPARE(resetSpy.size(), resets);
    QCOMPARE(ranges(removedSpy), removed);
    QCOMPARE(ranges(insertedSpy), inserted);
    QCOMPARE(ranges(changedSpy), changed);
}

QTEST_MAIN(Tst_servicelistmodel)
#include "tst_servicelistmodel.moc"
