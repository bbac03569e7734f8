/*
 * Drives a real SearchField in a shown window and checks what a user would notice: the shortcut
 * hint giving way to the clear button, where the focus goes, what the shortcut and plain keys do,
 * and how the outline changes colour. init() builds the window with the field and a second line
 * edit that takes the focus, and cleanup() destroys it, so tests share no widget state. Input goes
 * in through QTest; results are read from child widgets, the textChanged signal and rendered
 * pixels.
 */
#include "Views/SearchField.h"
#include "Views/Theme.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

namespace {

// The field on the canvas it sits on in the root view.
QImage shot(SearchField &field)
{
    // The image has no device pixel ratio set, so one image pixel is one logical pixel and the
    // tests can sample at widget coordinates on any screen.
    QImage image(field.size(), QImage::Format_ARGB32);
    image.fill(Theme::canvas());
    // DrawChildren alone leaves out the window background, so whatever the field does not paint
    // keeps the canvas colour filled in above.
    field.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

class Tst_searchfield : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void hintAndClearTakeTurns();
    void clearEmptiesAndKeepsTheFocus();
    void shortcutFocusesAndTypesNothing_data();
    void shortcutFocusesAndTypesNothing();
    void plainKeysType();
    void outlineFadesToTheAccentOnFocus();

private:
    // Owns the widgets below through Qt's parent-child tree; the raw pointers dangle once
    // cleanup() resets it and are valid again only after the next init().
    std::unique_ptr<QWidget> m_window;
    SearchField *m_field = nullptr;
    QLineEdit *m_input = nullptr;
    QWidget *m_other = nullptr;
};

void Tst_searchfield::init()
{
    m_window = std::make_unique<QWidget>();
    m_field = new SearchField(m_window.get());
    m_field->setGeometry(0, 0, 384, SearchField::bandHeight);
    // Somewhere else in the window to hold the focus.
    m_other = new QLineEdit(m_window.get());
    m_other->setGeometry(0, 60, 100, 20);
    m_window->resize(384, 100);
    m_window->show();
    // Focus is only really given in an active window, so the setFocus() calls here and in the
    // tests depend on this wait. If it fails, QTest skips the test function.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_other->setFocus();
    // Found by object name, as are the hint and the clear button later; renaming those objects in
    // the field breaks the lookup, not the build.
    m_input = m_field->findChild<QLineEdit *>(QStringLiteral("searchInput"));
    QVERIFY(m_input);
}

void Tst_searchfield::cleanup()
{
    m_window.reset();
}

void Tst_searchfield::hintAndClearTakeTurns()
{
    auto *hint = m_field->findChild<QWidget *>(QStringLiteral("searchHint"));
    auto *clear = m_field->findChild<QAbstractButton *>(QStringLiteral("searchClear"));
    QVERIFY(hint && clear);
    QCOMPARE(m_input->placeholderText(), QStringLiteral("Search by name, port, or path"));
    // The platform's own writing of the shortcut.
#ifdef Q_OS_MACOS
    QCOMPARE(SearchField::shortcutHint(), QStringLiteral("\u2318K"));
#else
    QCOMPARE(SearchField::shortcutHint(), QStringLiteral("Ctrl+K"));
#endif
    QCOMPARE(hint->accessibleName(), SearchField::shortcutHint());
    QVERIFY(hint->isVisible());
    QVERIFY(!clear->isVisible());

    QSignalSpy edits(m_field, &SearchField::textChanged);
    m_input->setFocus();
    QTest::keyClick(m_input, Qt::Key_V, Qt::NoModifier);
    // One key gives exactly one signal, and its argument is the whole text.
    QCOMPARE(edits.count(), 1);
    QCOMPARE(edits.at(0).at(0).toString(), QStringLiteral("v"));
    QVERIFY(!hint->isVisible());
    QVERIFY(clear->isVisible());
    // Both sit at the field's right end, clear of the text.
    QVERIFY(clear->geometry().left() > m_input->geometry().right());
    // right() is the last column inside the rectangle, not one past it, hence the + 1. At a width
    // of 384 the limit is 384 - 14 - 11 + 1 = 360.
    QVERIFY(clear->geometry().right() <= m_field->width() - 14 - 11 + 1);
}

void Tst_searchfield::clearEmptiesAndKeepsTheFocus()
{
    auto *clear = m_field->findChild<QAbstractButton *>(QStringLiteral("searchClear"));
    QSignalSpy edits(m_field, &SearchField::textChanged);

    // Focused: it stays focused.
    m_input->setFocus();
    QTest::keyClicks(m_input, QStringLiteral("vite"));
    QTest::mouseClick(clear, Qt::LeftButton);
    QCOMPARE(m_field->text(), QString());
    // Typing "vite" sends signals too, so only the last one tells what clearing reported.
    // QString() equals any empty string, null or not.
    QCOMPARE(edits.last().at(0).toString(), QString());
    QVERIFY(m_field->isFocused());

    // Not focused: it stays unfocused.
    m_field->setText(QStringLiteral("api"));
    m_other->setFocus();
    QTest::mouseClick(clear, Qt::LeftButton);
    QCOMPARE(m_field->text(), QString());
    QVERIFY(!m_field->isFocused());
    QVERIFY(m_other->hasFocus());
}

void Tst_searchfield::shortcutFocusesAndTypesNothing_data()
{
    QTest::addColumn<bool>("focusedBefore");
    // The column type has to match the streamed value exactly, so the rows wrap the plain enum
    // value in Qt::KeyboardModifiers.
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("from elsewhere in the window")
        << false << Qt::KeyboardModifiers(Qt::ControlModifier);
    // In a line edit Ctrl+K would delete to the end of the line.
    QTest::newRow("in the field, cursor at the start")
        << true << Qt::KeyboardModifiers(Qt::ControlModifier);
    QTest::newRow("in the field, with Shift held too")
        << true << Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier);
}

void Tst_searchfield::shortcutFocusesAndTypesNothing()
{
    QFETCH(bool, focusedBefore);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    // Set before the spy exists, so that this change is not counted among the edits that must stay
    // at 0.
    m_field->setText(QStringLiteral("vite"));
    if (focusedBefore) {
        m_input->setFocus();
        // At position 0 a delete to the end of the line would wipe out all of "vite"; with the
        // cursor at the end it would remove nothing and go unnoticed.
        m_input->setCursorPosition(0);
    }
    QSignalSpy edits(m_field, &SearchField::textChanged);

    // The key goes to whichever widget has the focus, as from a keyboard: m_other in the first
    // row, the field's input in the others.
    QWidget *target = QApplication::focusWidget();
    QVERIFY(target);
    QTest::keyClick(target, Qt::Key_K, modifiers);
    QVERIFY(m_field->isFocused());
    QCOMPARE(m_field->text(), QStringLiteral("vite"));
    QCOMPARE(edits.count(), 0);
}

void Tst_searchfield::plainKeysType()
{
    m_input->setFocus();
    QTest::keyClicks(m_input, QStringLiteral("kk"));
    QCOMPARE(m_field->text(), QStringLiteral("kk"));
    // Outside the field a plain k goes where the focus is.
    m_other->setFocus();
    QTest::keyClick(m_other, Qt::Key_K);
    QVERIFY(!m_field->isFocused());
    // The cast holds because init() creates m_other as a QLineEdit.
    QCOMPARE(static_cast<QLineEdit *>(m_other)->text(), QStringLiteral("k"));
}

void Tst_searchfield::outlineFadesToTheAccentOnFocus()
{
    // The outline's left edge, halfway down: one whole column just inside the field, and
    // nothing of it outside, in either colour.
    const auto outline = [&] {
        const QImage image = shot(*m_field);
        const QColor outside = image.pixelColor(13, SearchField::bandHeight / 2);
        if (outside != Theme::canvas())
            qWarning("the outline bleeds outside the field: %s", qPrintable(outside.name()));
        // An invalid colour stands for a bleeding outline, so callers check isValid() before they
        // compare shades.
        return outside == Theme::canvas() ? image.pixelColor(14, SearchField::bandHeight / 2)
                                          : QColor();
    };
    // Zero for any grey, and large for a blue accent, whatever the brightness.
    const auto blueness = [](const QColor &c) { return c.blue() - c.red(); };

    const QColor rest = outline();
    QVERIFY(rest.isValid());
    QVERIFY2(qAbs(blueness(rest)) <= 2, qPrintable(rest.name()));
    // White at 9 % over white at 3 % over the canvas: about #272727, at full strength.
    QVERIFY2(qAbs(rest.red() - 0x27) <= 2, qPrintable(rest.name()));

    m_input->setFocus();
    // The outline is sampled only after the fade has ended; earlier it would show a colour in
    // between.
    QTRY_COMPARE(m_field->focusProgress(), 1.0);
    const QColor focused = outline();
    QVERIFY(focused.isValid());
    QVERIFY2(blueness(focused) > 100, qPrintable(focused.name()));

    // The fade takes about its 0.12 s, not much more.
    m_other->setFocus();
    QElapsedTimer clock;
    clock.start();
    QTRY_COMPARE(m_field->focusProgress(), 0.0);
    // QTRY_COMPARE alone would wait up to five seconds by default, so the clock sets the tighter
    // limit, with room for a slow machine.
    QVERIFY(clock.elapsed() < 1000);
    QCOMPARE(outline(), rest);
}

// The Q_OBJECT class is declared in a .cpp, so the moc output has to be included after it.
QTEST_MAIN(Tst_searchfield)
#include "tst_searchfield.moc"
