// The shared window conventions: twips, the rounded outline, key filters, focus highlight and
// the wait pointer.
#include "console/shell/ui/conventions.h"
#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

// Calls the conversion and key helpers directly, then uses real widgets for the behaviour they
// attach; QTEST_MAIN provides the QApplication those widgets need.
class ConventionsTest : public QObject {
    Q_OBJECT
private slots:
    void twips_data();
    void twips();
    void region_data();
    void region();
    void keyRule_data();
    void keyRule();
    void typedKeysAreFilteredPastedTextIsNot();
    void outlineFollowsTheSizeAtEachActivation();
    void focusHighlightAndSelectAll();
    void waitPointer();
    void draggingTheBackgroundMovesTheWindow();
};

void ConventionsTest::twips_data() {
    QTest::addColumn<double>("twips");
    QTest::addColumn<double>("dpi");
    QTest::addColumn<int>("pixels");
    // Pixels are twips times dpi over 1440, rounded half to even: 9000 × 96 / 1440 = 600, and 7.5
    // twips comes to exactly 0.5 pixels, which rounds to 0.
    QTest::newRow("9000 twips") << 9000.0 << 96.0 << 600;
    QTest::newRow("one pixel") << 15.0 << 96.0 << 1;
    QTest::newRow("0.5 to even 0") << 7.5 << 96.0 << 0;
    QTest::newRow("1.5 to even 2") << 22.5 << 96.0 << 2;
    QTest::newRow("2.5 to even 2") << 37.5 << 96.0 << 2;
    QTest::newRow("3.5 to even 4") << 52.5 << 96.0 << 4;
    // At 120 dpi the same 9000 twips give 9000 × 120 / 1440 = 750 pixels.
    QTest::newRow("120 dpi") << 9000.0 << 120.0 << 750;
}

void ConventionsTest::twips() {
    QFETCH(double, twips);
    QFETCH(double, dpi);
    QFETCH(int, pixels);
    QCOMPARE(conv::twipsToPixels(twips, dpi), pixels);
}

void ConventionsTest::region_data() {
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<double>("tppX");
    QTest::addColumn<double>("tppY");
    QTest::addColumn<QSize>("pixels");
    QTest::newRow("9000 x 6000 at 15") << 9000.0 << 6000.0 << 15.0 << 15.0 << QSize(600, 400);
    // Each side is divided by its own twips per pixel: 9007.5 / 15 = 600.5 rounds down to the even
    // 600, while 9022.5 / 15 = 601.5 rounds up to 602.
    QTest::newRow("600.5 to even") << 9007.5 << 6007.5 << 15.0 << 15.0 << QSize(600, 400);
    QTest::newRow("601.5 to even") << 9022.5 << 6022.5 << 15.0 << 15.0 << QSize(602, 402);
    // With a different ratio on each axis, 9000 / 15 = 600 wide and 9000 / 12 = 750 high.
    QTest::newRow("each axis its own") << 9000.0 << 9000.0 << 15.0 << 12.0 << QSize(600, 750);
}

void ConventionsTest::region() {
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(double, tppX);
    QFETCH(double, tppY);
    QFETCH(QSize, pixels);
    QCOMPARE(conv::regionSize(width, height, tppX, tppY), pixels);
}

void ConventionsTest::keyRule_data() {
    QTest::addColumn<QString>("swallowed");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("swallows");
    // The company set swallows ' ; % , space and "; the group set swallows only ' ; and , and lets
    // space, % and " through.
    const QString company = conv::CompanyNameKeys;
    const QString group = conv::GroupNameKeys;
    for (const char* key : {"'", ";", "%", ",", " ", "\""})
        QTest::addRow("company %s", key) << company << QString::fromLatin1(key) << true;
    for (const char* key : {"a", "Z", "7", "-", "_", "&", "."})
        QTest::addRow("company passes %s", key) << company << QString::fromLatin1(key) << false;
    for (const char* key : {"'", ";", ","})
        QTest::addRow("group %s", key) << group << QString::fromLatin1(key) << true;
    for (const char* key : {" ", "%", "\"", "x"})
        QTest::addRow("group passes %s", key) << group << QString::fromLatin1(key) << false;
    // A key with no text, or with more than one character, is never swallowed.
    QTest::newRow("no text (a function key)") << company << QString() << false;
    QTest::newRow("two characters") << company << QStringLiteral("''") << false;
}

void ConventionsTest::keyRule() {
    QFETCH(QString, swallowed);
    QFETCH(QString, typed);
    QFETCH(bool, swallows);
    QCOMPARE(conv::swallowsKey(swallowed, typed), swallows);
}

// filterKeys acts on typed keys only, so the keyClicks lose ' ; % , " and both spaces, giving
// "AlfaSAX1". Text put in with insert(), as a paste does, keeps them.
void ConventionsTest::typedKeysAreFilteredPastedTextIsNot() {
    QLineEdit company;
    conv::filterKeys(&company, conv::CompanyNameKeys);
    QTest::keyClicks(&company, QStringLiteral("Al'fa; S%A,\"X 1"));
    QCOMPARE(company.text(), QStringLiteral("AlfaSAX1"));
    company.insert(QStringLiteral(" d'or")); // as a paste arrives
    QCOMPARE(company.text(), QStringLiteral("AlfaSAX1 d'or"));

    QLineEdit group;
    conv::filterKeys(&group, conv::GroupNameKeys);
    // In a group name the space survives the filter, so only ' ; and the comma are lost.
    QTest::keyClicks(&group, QStringLiteral("Grupa' noua;,"));
    QCOMPARE(group.text(), QStringLiteral("Grupa noua"));
}

void ConventionsTest::outlineFollowsTheSizeAtEachActivation() {
    QWidget window(nullptr, Qt::FramelessWindowHint);
    const double tpp = conv::twipsPerPixel(&window);
    // 1440 divided by the window's twips per pixel is its dpi, so 9000 × 6000 twips are sized at
    // the screen's own scale.
    window.resize(conv::twipsToPixels(9000, 1440 / tpp), conv::twipsToPixels(6000, 1440 / tpp));
    conv::applyRoundedOutline(&window);
    QCOMPARE(window.mask().boundingRect().size(), window.size());
    // The mask covers the whole size but cuts the corners, so the point (0, 0) is outside it while
    // the middle of the top edge is inside.
    QVERIFY(!window.mask().contains(QPoint(0, 0))); // the corner is cut off
    QVERIFY(window.mask().contains(QPoint(window.width() / 2, 0)));

    // The outline is built from the size at the moment of the call, so it is applied again after
    // the resize and then bounds the new 300 × 200.
    window.resize(300, 200);
    conv::applyRoundedOutline(&window);
    QCOMPARE(window.mask().boundingRect(), QRect(0, 0, 300, 200));
}

void ConventionsTest::focusHighlightAndSelectAll() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* shape = new QFrame;
    auto* first = new QLineEdit(QStringLiteral("old value"));
    auto* second = new QLineEdit;
    layout->addWidget(shape);
    layout->addWidget(first);
    layout->addWidget(second);
    conv::styleField(first);
    conv::highlightOnFocus(first, shape, 9999);
    // Focus is placed on second first, so that giving it to first later is a real focus change.
    second->setFocus();
    window.show();
    window.activateWindow();
    // Focus events reach only an active window, so the test waits for activation before moving
    // focus.
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // A mouse focus reason is used because QLineEdit does not select all on its own for a mouse
    // click; the select-all shown here comes from highlightOnFocus.
    first->setFocus(Qt::MouseFocusReason);
    QCOMPARE(first->palette().color(QPalette::Base), conv::FocusColour);
    QCOMPARE(shape->palette().color(QPalette::Window), conv::FocusColour);
    QCOMPARE(first->selectedText(), QStringLiteral("old value"));
    QTest::keyClicks(first, QStringLiteral("new"));
    QCOMPARE(first->text(), QStringLiteral("new")); // typing replaced the old value

    second->setFocus();
    // Losing focus returns both the field and the shape to the rest colour, and the text colour
    // set by styleField stays.
    QCOMPARE(first->palette().color(QPalette::Base), conv::RestColour);
    QCOMPARE(shape->palette().color(QPalette::Window), conv::RestColour);
    QCOMPARE(first->palette().color(QPalette::Text), conv::TextColour);
}

void ConventionsTest::waitPointer() {
    QWidget window;
    {
        // Given a widget, WaitCursor sets that widget's cursor and puts back the arrow when it
        // goes out of scope.
        conv::WaitCursor wait(&window);
        QCOMPARE(window.cursor().shape(), Qt::WaitCursor);
    }
    QCOMPARE(window.cursor().shape(), Qt::ArrowCursor);
    {
        // Without a widget it sets an application-wide override cursor and removes it again at the
        // end of the scope.
        conv::WaitCursor wait;
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    QVERIFY(!QGuiApplication::overrideCursor());
}

void ConventionsTest::draggingTheBackgroundMovesTheWindow() {
    QWidget window(nullptr, Qt::FramelessWindowHint);
    auto* frame = new QFrame(&window);
    frame->setGeometry(0, 0, 200, 100);
    auto* field = new QLineEdit(&window);
    field->setGeometry(10, 120, 100, 20);
    window.resize(300, 200);
    // A press on the window itself or on a listed frame drags the window; a press on any other
    // child stays with that child.
    conv::moveByBackground(&window, {frame});
    window.move(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Sends a press, a single move and a release straight to the widget, moving the global
    // position by the same amount as the local one, so no real pointer is needed.
    const auto drag = [](QWidget* on, QPoint from, QPoint by) {
        const QPoint global = on->mapToGlobal(from);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(from), QPointF(global), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(on, &press);
        QMouseEvent move(QEvent::MouseMove, QPointF(from + by), QPointF(global + by), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(on, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(from + by), QPointF(global + by),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(on, &release);
    };
    drag(frame, QPoint(50, 50), QPoint(30, 20)); // a frame covering the window
    // 100 + 30 = 130 and 100 + 20 = 120.
    QCOMPARE(window.pos(), QPoint(130, 120));
    drag(&window, QPoint(250, 150), QPoint(-10, 5)); // the window's own background
    // 130 − 10 = 120 and 120 + 5 = 125.
    QCOMPARE(window.pos(), QPoint(120, 125));
    drag(field, QPoint(5, 5), QPoint(40, 40)); // a control keeps its mouse
    // The field takes the press for itself, so the window stays where it was.
    QCOMPARE(window.pos(), QPoint(120, 125));
}

QTEST_MAIN(ConventionsTest)
#include "tst_conventions.moc"
