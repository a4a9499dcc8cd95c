// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <functional>

class QWidget;

// Every message the programs show goes through here, so that tests can answer
// them without a person at the keyboard.
class MessageBox
{
public:
    // Modal, OK only, titled with the application title "Tarn-Relays".
    static void ok(QWidget *parent, const QString &text);

    using Handler = std::function<void(QWidget *parent, const QString &text)>;
    // Tests install a handler that records the text and returns at once;
    // an empty handler restores the real box.
    static void setHandler(Handler handler);
};
