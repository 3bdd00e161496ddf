// Statement texts of the groups-and-rights window, the template group's protection and the
// grouping of the rights grid's rows.
#include "console/users/rights.h"
#include "console/users/ui/groupgrid.h"
#include <QStandardItemModel>
#include <QTest>

// Checks the pure text helpers of rights and the GroupingProxy on a small in-memory model; no
// database is involved.
class TestRightsTexts : public QObject {
    Q_OBJECT
private slots:
    void statements_data();
    void statements();
    void protection_data();
    void protection();
    void columns();
    void grouping_data();
    void grouping();
    void groupingFollowsTheSource();
};

void TestRightsTexts::statements_data() {
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    // Texts are compared character by character, so the double spaces inside some statements are
    // part of the expected output.
    QTest::newRow("group list") << rights::groupList() << "SELECT * FROM GrupeUseri";
    QTest::newRow("rights of a group")
        << rights::rightsOfGroup("Vanzari") << "SELECT * FROM Drepturi WHERE Grupa = 'Vanzari'";
    // An apostrophe in a group name is doubled: "o'k" becomes 'o''k'.
    QTest::newRow("grid filter") << rights::rightsFilter("o'k") << "Grupa = 'o''k'";
    QTest::newRow("delete") << rights::groupDelete("Vanzari")
                            << "DELETE FROM GrupeUseri WHERE Grupa = 'Vanzari'";
    QTest::newRow("insert") << rights::groupInsert("Casa 2")
                            << "INSERT INTO GrupeUseri (Grupa) VALUES ('Casa 2')";
    // The new group's rows are copied from the Administrator rows by one INSERT ... SELECT.
    QTest::newRow("rights copy")
        << rights::rightsCopy("Casa")
        << "INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton)    SELECT 'Casa', "
           "Nume, Numar, A, M, S, V, Buton FROM Drepturi WHERE Grupa = 'Administrator'";
    // groupRename takes the new name first and the old name second.
    QTest::newRow("rename") << rights::groupRename("Nou", "Vechi")
                            << "UPDATE GrupeUseri SET  Grupa = 'Nou' WHERE  Grupa = 'Vechi' ";
    // A pasted apostrophe bypasses the key filter: it must not break the statement.
    QTest::newRow("rename, pasted apostrophe")
        << rights::groupRename("N'ou", "V'")
        << "UPDATE GrupeUseri SET  Grupa = 'N''ou' WHERE  Grupa = 'V''' ";
}

void TestRightsTexts::statements() {
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

void TestRightsTexts::protection_data() {
    QTest::addColumn<QString>("group");
    QTest::addColumn<bool>("protectedGroup");
    // Only the full name Administrator is protected, in any letter case. A longer name or an empty
    // one is not.
    QTest::newRow("template") << "Administrator" << true;
    QTest::newRow("other letter case") << "ADMINISTRATOR" << true;
    QTest::newRow("other group") << "Administratori" << false;
    QTest::newRow("empty") << "" << false;
}

void TestRightsTexts::protection() {
    QFETCH(QString, group);
    QFETCH(bool, protectedGroup);
    QCOMPARE(rights::isProtected(group), protectedGroup);
}

void TestRightsTexts::columns() {
    QStringList shown;
    // Lists header=field for the shown columns only; only Meniu has a header that differs from its
    // field, Buton.
    for (const auto& c : rights::Columns)
        if (c.shown)
            shown << QString::fromLatin1(c.header) + "=" + QString::fromLatin1(c.field);
    QCOMPARE(shown, QStringList({"Nume=Nume", "A=A", "M=M", "S=S", "V=V", "Meniu=Buton"}));
    // The field lookup ignores letter case and returns -1 for an unknown field.
    QCOMPARE(rights::columnOfField("buton"), 8);
    QCOMPARE(rights::columnOfField("Pret"), -1);
}

// Rows of (name, kind) with kind the grouping column.
static QStandardItemModel* sample(QObject* parent) {
    // Five rows in three kinds. Stoc and Vanzari each have two rows, so the order within a group
    // can be checked.
    auto* m = new QStandardItemModel(0, 2, parent);
    m->setHorizontalHeaderLabels({"Nume", "Tip"});
    const QList<QPair<QString, QString>> rows = {{"Facturi", "Vanzari"},
                                                 {"NIR", "Stoc"},
                                                 {"Chitante", "Vanzari"},
                                                 {"Inventar", "Stoc"},
                                                 {"Plati", "Banca"}};
    for (const auto& [name, kind] : rows)
        m->appendRow({new QStandardItem(name), new QStandardItem(kind)});
    return m;
}

static QStringList shown(const GroupingProxy& p) {
    QStringList out;
    for (int r = 0; r < p.rowCount(); ++r)
        out << (p.isGroupRow(r) ? "# " + p.index(r, 1).data(Qt::EditRole).toString()
                                : p.index(r, 0).data().toString());
    return out;
}

void TestRightsTexts::grouping_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("not grouped") << -1 << int(Qt::AscendingOrder)
                                 << QStringList{"Facturi", "NIR", "Chitante", "Inventar", "Plati"};
    // Groups are ordered by value; inside a group, rows keep source order (NIR before Inventar,
    // Facturi before Chitante).
    QTest::newRow("by kind") << 1 << int(Qt::AscendingOrder)
                             << QStringList{"# Banca",  "Plati",     "# Stoc",  "NIR",
                                            "Inventar", "# Vanzari", "Facturi", "Chitante"};
    // Descending order reverses the groups only; the rows inside each group keep source order.
    QTest::newRow("by kind, groups reversed")
        << 1 << int(Qt::DescendingOrder)
        << QStringList{"# Vanzari", "Facturi",  "Chitante", "# Stoc",
                       "NIR",       "Inventar", "# Banca",  "Plati"};
    // Column 9 is past the model's two columns and leaves the rows ungrouped, as -1 does.
    QTest::newRow("a column beyond the model ungroups")
        << 9 << int(Qt::AscendingOrder)
        << QStringList{"Facturi", "NIR", "Chitante", "Inventar", "Plati"};
}

void TestRightsTexts::grouping() {
    QFETCH(int, column);
    QFETCH(int, order);
    QFETCH(QStringList, rows);
    GroupingProxy proxy;
    proxy.setSourceModel(sample(&proxy));
    // The order is set before the column, so grouping is built with the order already in place.
    proxy.setGroupOrder(Qt::SortOrder(order));
    proxy.setGroupColumn(column);
    QCOMPARE(shown(proxy), rows);
    // Every data row maps to its source row and back.
    for (int r = 0; r < proxy.rowCount(); ++r) {
        const QModelIndex source = proxy.mapToSource(proxy.index(r, 0));
        // Header rows map to no source row and cannot be selected. Data rows map to their source
        // row and back to the same proxy row.
        QCOMPARE(source.isValid(), !proxy.isGroupRow(r));
        if (source.isValid())
            QCOMPARE(proxy.mapFromSource(source).row(), r);
        else
            QVERIFY(!(proxy.flags(proxy.index(r, 0)) & Qt::ItemIsSelectable));
    }
}

void TestRightsTexts::groupingFollowsTheSource() {
    GroupingProxy proxy;
    QStandardItemModel* source = sample(&proxy);
    proxy.setSourceModel(source);
    // With label column 0, a header row shows the group column's header, the value and the row
    // count: "Tip: Banca (1)".
    proxy.setLabelColumn(0);
    proxy.setGroupColumn(1);
    QCOMPARE(proxy.index(0, 0).data().toString(), QString("Tip: Banca (1)"));

    // Editing through the proxy reaches the source row.
    const int nir = shown(proxy).indexOf("NIR");
    // NIR is source row 1; the edit made at its proxy row must land there.
    QVERIFY(proxy.setData(proxy.index(nir, 0), "NIR 2"));
    QCOMPARE(source->item(1, 0)->text(), QString("NIR 2"));

    // A changed grouping value moves the row to its new group; a new row joins its group.
    source->item(4, 1)->setText("Stoc");
    source->appendRow({new QStandardItem("Casa"), new QStandardItem("Banca")});
    QCOMPARE(shown(proxy), QStringList({"# Banca", "Casa", "# Stoc", "NIR 2", "Inventar", "Plati",
                                        "# Vanzari", "Facturi", "Chitante"}));

    proxy.setGroupColumn(-1);
    // With grouping off there are no header rows, so the count equals the source's six rows.
    QCOMPARE(proxy.rowCount(), source->rowCount());
}

QTEST_MAIN(TestRightsTexts)
#include "tst_rights_texts.moc"
