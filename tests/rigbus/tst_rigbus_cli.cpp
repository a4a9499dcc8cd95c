// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>
class tst_rigbus_cli : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(tst_rigbus_cli)
#include "tst_rigbus_cli.moc"
