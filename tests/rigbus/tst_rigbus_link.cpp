// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>
class tst_rigbus_link : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(tst_rigbus_link)
#include "tst_rigbus_link.moc"
