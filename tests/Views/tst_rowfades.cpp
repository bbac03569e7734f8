/*
 * Drives a list of services with a simulated pointer and checks how its rows fade, both through
 * the progress values the view reports and through the pixels it paints. The tests fill the list
 * with show(), move or click the pointer, let a progress value settle and compare shot() with
 * theme colours. Translucent fills are laid over the canvas to get the expected colours, so those
 * comparisons wait until the fade has ended. The view, the store and the sample services are
 * shared through the private fixture base, started before each test and finished after it.
 */
#include "ListViewFixture.h"
#include "Views/ToolTip.h"

#include <QElapsedTimer>
#include <QHelpEvent>

class Tst_rowfades : public QObject, private ListViewFixture
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init() and cleanup() around each data row too, so start() and finish() run
    // once per row, not once per test function.
    void init() { start(); }
    void cleanup() { finish(); }
    void hoverRevealsActions();
    void hoverFollowsMovingRows();
    void hoverEndsOnHideAndFollowsThePointerOnShow_data();
    void hoverEndsOnHideAndFollowsThePointerOnShow();
    void buttonHoverAndTooltips_data();
    void buttonHoverAndTooltips();
    void copyFeedback();
    void statusCrossFades_data();
    void statusCrossFades();
};

void Tst_rowfades::hoverRevealsActions()
{
    show({m_web, m_api}, {{3000, Health::healthy(200, 12)}, {3001, Health::unreachable()}});
    const QString id = m_web.id();
    const QRect card = m_view->controlRect(id, Control::body);
    const QRect open = m_view->controlRect(id, Control::open);

    // At rest: the card's faint fill, the status (its green dot) and no buttons.
    QImage image = shot();
    QVERIFY(near(image.pixelColor(cardInterior(m_web)), over(Theme::card(), Theme::canvas()), 1));
    QVERIFY(count(image, trailing(m_web), Theme::online()) > 0);
    QCOMPARE(count(image, open, Theme::textMuted(), 8), 0);

    // The timer starts before the move that triggers the fade. Polling can only lengthen the
    // measured time, so the lower bound catches a jump straight to 1.0 without failing on a slow
    // machine.
    QElapsedTimer fade;
    fade.start();
    QTest::mouseMove(m_view->viewport(), cardInterior(m_web));
    // The hovered row changes at once, without waiting for events; only its progress takes time.
    QCOMPARE(m_view->hoveredId(), id);
    QTRY_COMPARE(m_view->hoverProgress(id), 1.0);
    QVERIFY2(fade.elapsed() >= 100, "the cross-fade is not animated");

    image = shot();
    QVERIFY(
        near(image.pixelColor(cardInterior(m_web)), over(Theme::cardHover(), Theme::canvas()), 1));
    // Status and buttons take turns in the trailing area, so at full hover no pixel of the online
    // colour may be left there.
    QCOMPARE(count(image, trailing(m_web), Theme::online()), 0);
    QVERIFY(count(image, open, Theme::textMuted(), 8) > 0);
    // The other row is untouched.
    QCOMPARE(m_view->hoverProgress(m_api.id()), 0.0);
    QVERIFY(count(image, trailing(m_api), Theme::offline()) > 0);
    // Same outline and controls, same layout below.
    QCOMPARE(m_view->controlRect(id, Control::body), card);
    QCOMPARE(m_view->controlRect(id, Control::open), open);
    // QRect::bottom() is the last row of pixels inside the card, so + 1 steps just below it and 8
    // is the gap between rows. A card that grew on hover would push the second row down and fail
    // here.
    QCOMPARE(m_view->visualRect(m_view->model()->index(1, 0)).top(), card.bottom() + 1 + 8);

    // The gap between rows is outside every row.
    QTest::mouseMove(m_view->viewport(), gapBelow(m_web));
    QVERIFY(m_view->hoveredId().isEmpty());
    QTRY_COMPARE(m_view->hoverProgress(id), 0.0);
    image = shot();
    QVERIFY(count(image, trailing(m_web), Theme::online()) > 0);
    QCOMPARE(m_view->controlRect(id, Control::body), card);
}

// Hovering means the pointer is inside the row's outline: when a row above leaves, the rows
// move up under a resting pointer, and the hover moves to whichever row is under it now.
void Tst_rowfades::hoverFollowsMovingRows()
{
    const Service docs = StoreFixture::service(12, 3003, QStringLiteral("docs"));
    const Service web = m_web;
    Service api = m_api; // the same height as the others
    api.folderPath = QStringLiteral("/srv/api");
    // Folder and stats bring this row to the height of the others. With unequal heights the
    // resting pointer could end up in a gap once the rows move up.
    api.stats = web.stats;
    show({web, api, docs});
    const QPoint pointer = cardInterior(api);
    QTest::mouseMove(m_view->viewport(), pointer);
    QTRY_COMPARE(m_view->hoverProgress(api.id()), 1.0);

    // No mouse event follows the removal. The api row moves into the place of web and docs into
    // the place of api, so the unmoved pointer must now be found over docs.
    m_fixture->store->removeService(web);
    QTRY_COMPARE(m_view->model()->rowCount(), 2);
    QCOMPARE(m_view->controlRect(docs.id(), Control::body).contains(pointer), true);
    QCOMPARE(m_view->hoveredId(), docs.id());
    QTRY_COMPARE(m_view->hoverProgress(docs.id()), 1.0);
    QTRY_COMPARE(m_view->hoverProgress(api.id()), 0.0);
}

void Tst_rowfades::hoverEndsOnHideAndFollowsThePointerOnShow_data()
{
    QTest::addColumn<QString>("pointer"); // where the pointer rests when the view shows again
    QTest::newRow("still on the row") << "web";
    QTest::newRow("moved to the other row") << "api";
    QTest::newRow("moved off the view") << "";
}

// A hidden view gets no leave event, and a view shown under a resting pointer gets no move.
void Tst_rowfades::hoverEndsOnHideAndFollowsThePointerOnShow()
{
    QFETCH(QString, pointer);
    show({m_web, m_api});
    QTest::mouseMove(m_view->viewport(), cardInterior(m_web));
    QTRY_COMPARE(m_view->hoverProgress(m_web.id()), 1.0);

    m_view->hide();
    // Checked without waiting: hiding drops the hover at once, and the progress jumps to 0 instead
    // of fading out where nobody sees it.
    QVERIFY(m_view->hoveredId().isEmpty());
    QCOMPARE(m_view->hoverProgress(m_web.id()), 0.0);

    const QPoint global =
        pointer.isEmpty()
            ? m_view->mapToGlobal(QPoint(-40, -40))
            : m_view->viewport()->mapToGlobal(cardInterior(pointer == "web" ? m_web : m_api));
    // The cursor moves while the view is still hidden, so no move event announces it. Setting it
    // after show() would test ordinary hovering instead.
    QCursor::setPos(global);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    const QString expected = pointer == "web" ? m_web.id() : pointer == "api" ? m_api.id() : "";
    QCOMPARE(m_view->hoveredId(), expected);
    // The row that must stay dark. With the pointer off the view this is web, the row hovered
    // before hiding, so a hover kept from then would show up here.
    const QString other = pointer == "web" ? m_api.id() : m_web.id();
    QCOMPARE(m_view->hoverProgress(other), 0.0);
    if (!expected.isEmpty())
        QTRY_COMPARE(m_view->hoverProgress(expected), 1.0);
    const QImage image = shot();
    // The muted colour of the button glyphs stands for the buttons of the web row: present if the
    // pointer came back to it, absent in the other two cases.
    QCOMPARE(count(image, trailing(m_web), Theme::textMuted(), 8) > 0, pointer == "web");
}

void Tst_rowfades::buttonHoverAndTooltips_data()
{
    QTest::addColumn<Control>("control");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<bool>("hoverFace");

    QTest::newRow("open") << Control::open << "Open" << true;
    QTest::newRow("copy") << Control::copy << "Copy URL" << true;
    QTest::newRow("stop") << Control::stop << "Stop" << true;
    QTest::newRow("more: no tooltip, no hover face") << Control::more << "" << false;
}

// Each button lights up on its own, at once, and names itself.
void Tst_rowfades::buttonHoverAndTooltips()
{
    QFETCH(Control, control);
    QFETCH(QString, tip);
    QFETCH(bool, hoverFace);

    show({m_web});
    const QRect button = m_view->controlRect(m_web.id(), control);
    QTest::mouseMove(m_view->viewport(), cardInterior(m_web));
    QTRY_COMPARE(m_view->hoverProgress(m_web.id()), 1.0);

    const QColor row = over(Theme::cardHover(), Theme::canvas());
    const QPoint face(button.left() + 3, button.center().y()); // inside, clear of the glyph
    // A button at rest has a faint white face of its own, 4% over the hovered row, so it differs
    // from the row even before the pointer reaches it.
    const QColor rest = over(QColor::fromRgbF(1, 1, 1, 0.04f), row);
    QVERIFY2(near(shot().pixelColor(face), rest, 1), qPrintable(describe(shot().pixelColor(face))));

    QTest::mouseMove(m_view->viewport(), button.center());
    // The row already has the hover fill over the canvas; a lit button lays the same fill on top
    // once more. It is compared right after the move, since button faces do not fade. The more
    // button has to keep its resting face.
    const QColor lit = over(Theme::cardHover(), row);
    QVERIFY(near(shot().pixelColor(face), hoverFace ? lit : rest, 1));

    // Sending the help event directly avoids waiting for the tooltip delay. It needs the position
    // twice, in viewport and in screen coordinates.
    QHelpEvent help(QEvent::ToolTip, button.center(),
                    m_view->viewport()->mapToGlobal(button.center()));
    QCoreApplication::sendEvent(m_view->viewport(), &help);
    if (tip.isEmpty())
        QVERIFY(ToolTip::text().isEmpty());
    else
        QTRY_COMPARE(ToolTip::text(), tip);
    // The tooltip text is static and outlives this view. Left showing, the tip of one data row
    // could still be there when the row that expects none runs.
    ToolTip::hideText();
}

void Tst_rowfades::copyFeedback()
{
    show({m_web});
    Requests log(m_view.get());
    const QString id = m_web.id();
    const QPoint copy = point(m_web, Control::copy);
    const QRect button = m_view->controlRect(id, Control::copy);
    QTest::mouseMove(m_view->viewport(), copy);
    QTRY_COMPARE(m_view->hoverProgress(id), 1.0);
    QCOMPARE(count(shot(), button, Theme::online(), 10), 0);

    QElapsedTimer sinceFirst;
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, copy);
    // Started right after the first click and left running through the second, so the time read
    // below counts from the first.
    sinceFirst.start();
    QVERIFY(m_view->isCopied(id));
    QVERIFY2(count(shot(), button, Theme::online(), 10) > 0, "no checkmark in the online colour");

    // A second click does not postpone the first one's reset.
    QTest::qWait(600);
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, copy);
    QVERIFY(m_view->isCopied(id));
    QTRY_VERIFY_WITH_TIMEOUT(!m_view->isCopied(id), 3000);
    const qint64 reverted = sinceFirst.elapsed();
    // The second click comes at least 600 ms after the first. If it restarted a delay of 1050 ms
    // or more, the mark would last until 1650 ms or later, which the upper bound rejects.
    QVERIFY2(reverted >= 1050 && reverted < 1650, qPrintable(QString::number(reverted)));
    QCOMPARE(count(shot(), button, Theme::online(), 10), 0);
    // Both clicks ask for a copy, even though the second does not extend the confirmation.
    QCOMPARE(log.log, (QStringList{"copyUrl " + id, "copyUrl " + id}));
}

void Tst_rowfades::statusCrossFades_data()
{
    QTest::addColumn<Health>("from");
    QTest::addColumn<Health>("to");
    QTest::addColumn<QColor>("before");
    QTest::addColumn<QColor>("after");
    QTest::addColumn<bool>("fades");

    QTest::newRow("online to offline") << Health::healthy(200, 12) << Health::unreachable()
                                       << Theme::online() << Theme::offline() << true;
    QTest::newRow("checking to online") << Health::checking() << Health::healthy(200, 7)
                                        << Theme::pending() << Theme::online() << true;
    // Both ends are the online state, so before and after are the same colour; only the figure
    // changes, from 12 to 480.
    QTest::newRow("a new latency, in place")
        << Health::healthy(200, 12) << Health::healthy(200, 480) << Theme::online()
        << Theme::online() << false;
}

// A row's status cross-fades to a new state; a new latency of the same state shows at once.
void Tst_rowfades::statusCrossFades()
{
    QFETCH(Health, from);
    QFETCH(Health, to);
    QFETCH(QColor, before);
    QFETCH(QColor, after);
    QFETCH(bool, fades);

    show({m_web}, {{m_web.port, from}});
    const QString id = m_web.id();
    const QRect status = trailing(m_web);
    const QImage rest = shot();
    QCOMPARE(m_view->statusProgress(id), 1.0);

    // Right as the row changes, before any frame of the fade.
    std::optional<qreal> atChange;
    QImage changed;
    QObject context;
    // The context object is declared after the variables the lambda captures by reference, so it
    // is destroyed first and takes the connection with it. That also covers the early return
    // below.
    connect(m_view->model(), &QAbstractItemModel::dataChanged, &context, [&] {
        // Only the first change is recorded; a later one would overwrite the starting frame with
        // one from further into the fade.
        if (!atChange) {
            atChange = m_view->statusProgress(id);
            changed = shot();
        }
    });
    m_fixture->setHealth(m_web.port, to);
    QVERIFY(m_fixture->scan());
    m_view->serviceModel()->sync();
    // By now the change must have been signalled. The check also guards the dereferences below, as
    // QVERIFY leaves the function on failure.
    QVERIFY(atChange);
    if (!fades) {
        QCOMPARE(*atChange, 1.0);
        QVERIFY(changed.copy(status) != rest.copy(status)); // the new figure, at once
        return;
    }
    QCOMPARE(*atChange, 0.0);
    QVERIFY(count(changed, status, before) > 0);
    QCOMPARE(count(changed, status, after), 0);
    // Midway both show, each partly.
    while (m_view->statusProgress(id) < 1.0) {
        const qreal progress = m_view->statusProgress(id);
        const QImage frame = shot();
        // Near either end one colour is almost at full strength and could count as a match, so
        // only frames between 0.2 and 0.8 are judged. The progress is read before the shot, and
        // the margins also leave room for the short time between the two.
        if (progress > 0.2 && progress < 0.8) {
            QCOMPARE(count(frame, status, before), 0); // neither at full strength
            QCOMPARE(count(frame, status, after), 0);
        }
        QTest::qWait(4);
    }
    const QImage end = shot();
    QVERIFY(count(end, status, after) > 0);
    QCOMPARE(count(end, status, before), 0);
}

QTEST_MAIN(Tst_rowfades)
#include "tst_rowfades.moc"
