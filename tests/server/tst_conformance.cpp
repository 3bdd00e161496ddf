// The language the server understands, script by script: every tests/server/conformance/*.sql
// runs as one text (GO lines split it into batches) on a fresh database, and what it produces
// (rows, PRINT messages, error numbers) must read as the block "/* expected ... */" at its end.
#include "server/session.h"
#include "tests/server/sessionhelpers.h"
#include "tests/support/tempinstance.h"

#include <QDir>
#include <QFile>
#include <QtTest>
#include <memory>

using namespace dbs;

namespace {

// Renders one value the way the expected blocks write it: an invalid or null value becomes NULL, a
// double keeps up to 15 significant digits (so 0.1 shows as 0.1, not a long binary expansion), a
// byte array becomes 0x plus uppercase hex (bytes 0A FF give 0x0AFF), and anything else goes
// through QVariant::toString.
QString show(const QVariant& v) {
    if (!v.isValid() || v.isNull())
        return QStringLiteral("NULL");
    if (v.typeId() == QMetaType::Double)
        return QString::number(v.toDouble(), 'g', 15);
    if (v.typeId() == QMetaType::QByteArray)
        return QStringLiteral("0x") + QString::fromLatin1(v.toByteArray().toHex().toUpper());
    return v.toString();
}

// Everything a batch produces, one line per event.
class Transcript : public ResultSink {
public:
    QStringList lines;
    void resultSet(const QList<Column>& columns) override {
        QStringList names;
        for (const Column& c : columns)
            names << c.name;
        lines << QStringLiteral("set: ") + names.join(QStringLiteral(" | "));
    }
    void row(const QVariantList& values) override {
        QStringList shown;
        for (const QVariant& v : values)
            shown << show(v);
        lines << shown.join(QStringLiteral(" | "));
    }
    // Row counts and the end of each statement add no line, so an expected block never lists them.
    void done(qint64, bool) override {}
    void message(const Message& m) override { lines << QStringLiteral("message: ") + m.text; }
    // Only the error number is kept, so a script's expectations do not change when the wording of
    // a message does.
    void error(const SqlError& e) override { lines << QStringLiteral("error: %1").arg(e.number()); }
    void returnStatus(int status) override { lines << QStringLiteral("return: %1").arg(status); }
    void outputParameter(const QString& name, const QVariant& value) override {
        lines << QStringLiteral("output: %1 = %2").arg(name, show(value));
    }
};

} // namespace

class TestConformance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { instance_ = std::make_unique<TempInstance>(); }
    void scripts_data();
    void scripts();

private:
    std::unique_ptr<TempInstance> instance_;
};

// One data row per .sql file, sorted and named by file name; an empty folder fails the test
// instead of passing with nothing run.
void TestConformance::scripts_data() {
    QTest::addColumn<QString>("path");
    const QDir dir(QStringLiteral(CONFORMANCE_DIR));
    const QStringList files = dir.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
    QVERIFY(!files.isEmpty());
    for (const QString& f : files)
        QTest::newRow(qPrintable(f)) << dir.filePath(f);
}

void TestConformance::scripts() {
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString script = QString::fromUtf8(file.readAll());
    const qsizetype start = script.lastIndexOf(QStringLiteral("/* expected"));
    QVERIFY2(start >= 0, "the script has no expected block");
    const qsizetype end = script.indexOf(QStringLiteral("*/"), start);
    QStringList expected;
    for (const QString& line : script.mid(start, end - start).split(u'\n').mid(1))
        if (!line.trimmed().isEmpty())
            expected << line.trimmed();

    // Each script gets its own database named from the file, e.g. "select-basics.sql" gives
    // select_basics, so scripts do not see each other's objects.
    const QString database = QFileInfo(path).baseName().replace(u'-', u'_');
    instance_->exec(QStringLiteral("CREATE DATABASE [%1]").arg(database));
    auto session = sa(database);
    Transcript transcript;
    // The whole script runs in one call, the expected block going along as a comment; a thrown
    // SqlError becomes one more error line, so a script whose failure ends the run can still
    // expect it.
    try {
        session->execute(script, transcript);
    } catch (const SqlError& e) {
        transcript.lines << QStringLiteral("error: %1").arg(e.number());
    }
    QStringList actual;
    for (const QString& line : transcript.lines)
        actual << line.trimmed();
    // Both lists are printed in full before the comparison, so the whole transcript can be read
    // against the block.
    if (actual != expected)
        qWarning().noquote() << "\nactual:\n" + actual.join(u'\n') + "\nexpected:\n" +
                                    expected.join(u'\n');
    QCOMPARE(actual, expected);
}

QTEST_GUILESS_MAIN(TestConformance)
#include "tst_conformance.moc"
