// The previous-instance flag: one holder at a time, freed when its holder goes, and not kept by
// a lock file that a copy which ended left behind.
#include "console/shell/instanceflag.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

class TstInstanceFlag : public QObject {
    Q_OBJECT

private slots:
    void oneHolderAtATime() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zaverud.lock"));
        auto first = std::make_unique<shell::InstanceFlag>();
        QVERIFY(first->acquire(path));
        shell::InstanceFlag second;
        QVERIFY(!second.acquire(path));
        QVERIFY(!second.held());
        first.reset(); // the first copy ends
        QVERIFY(second.acquire(path));
    }

    // What a copy that crashed leaves (the file, with whatever it wrote) is no flag; a folder
    // that cannot hold the file refuses the flag.
    void leftBehindAndMissingFolder() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zaverud.lock"));
        QFile left(path);
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.write("4242\nZaverud\nvm\n");
        left.close();
        shell::InstanceFlag flag;
        QVERIFY(flag.acquire(path));

        shell::InstanceFlag nowhere;
        QVERIFY(!nowhere.acquire(dir.filePath(QStringLiteral("missing/zaverud.lock"))));
    }
};

QTEST_MAIN(TstInstanceFlag)
#include "tst_instanceflag.moc"
